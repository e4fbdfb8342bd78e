#include <lifecycle/commands.hpp>
#include <lifecycle/lifecycle.hpp>

#include <shell/app.hpp>

#include <core/paths.hpp>

#include <algorithm>
#include <fmt/format.h>

namespace zv::lifecycle {

namespace {

// Without a managed state (a start that never ran the setup hook) the commands answer as a
// start without a file would.
std::shared_ptr<LifecycleState> state_of(shell::CommandCall& call)
{
    return call.has_app() ? call.app().state<LifecycleState>() : nullptr;
}

// A checkpoint's name is one word of the page's; its time lies within this run, give or take the
// page's clock.
constexpr size_t k_event_max = 256;
constexpr uint64_t k_clock_slack_ms = 60'000;

bool is_event_name(std::string const& event)
{
    if (event.size() > k_event_max)
        return false;
    return std::none_of(event.begin(), event.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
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
        if (!is_event_name(event))
            return std::unexpected(
                call.wrap("event", fmt::format("expected at most {} characters, without control characters", k_event_max)));
        auto ts = TRY(call.arg<uint64_t>("tsUnixMs"));
        auto state = state_of(call);
        if (!state)
            return {};
        auto const started = state->boot_started_unix_ms();
        auto const earliest = started > k_clock_slack_ms ? started - k_clock_slack_ms : 0;
        auto const latest = zv::now_unix_ms() + k_clock_slack_ms;
        if (ts < earliest || ts > latest)
            return std::unexpected(call.wrap("tsUnixMs",
                fmt::format("expected between {} and {} (this run's start less a minute, now plus a minute)", earliest, latest)));
        return state->register_checkpoint(event, ts);
    });
}

} // namespace zv::lifecycle
