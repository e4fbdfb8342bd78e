#include <lifecycle/commands.hpp>
#include <lifecycle/lifecycle.hpp>

#include <shell/app.hpp>

namespace zv::lifecycle {

namespace {

// Without a managed state (a start that never ran the setup hook) the commands answer as a
// start without a file would.
std::shared_ptr<LifecycleState> state_of(shell::CommandCall& call)
{
    return call.has_app() ? call.app().state<LifecycleState>() : nullptr;
}

} // namespace

void bind_commands(shell::CommandBinder& b)
{
    b.sync("lifecycle_init", [](shell::CommandCall& call) -> Result<json::RawJson> {
        static auto const none = std::make_shared<LifecycleState>(LifecycleState::Fields {
            .boot_kind = "skip", .mount_flag = std::make_shared<std::atomic<uint8_t>>(k_mount_waiting) });
        auto state = state_of(call);
        return json::RawJson { (state ? state : none)->summary().dump() };
    });
    b.sync("lifecycle_finalize_clean", [](shell::CommandCall& call) -> Result<void> {
        auto state = state_of(call);
        return state ? state->record_clean_shutdown() : Result<void> {};
    });
    b.sync("lifecycle_register_checkpoint", [](shell::CommandCall& call) -> Result<void> {
        auto event = TRY(call.arg<std::string>("event"));
        auto ts = TRY(call.arg<uint64_t>("tsUnixMs"));
        auto state = state_of(call);
        return state ? state->register_checkpoint(event, ts) : Result<void> {};
    });
}

} // namespace zv::lifecycle
