/*
 * Binds small commands whose state lives in process-wide counters, in the shared webview watch or
 * in a reporter, so the handlers keep nothing between calls. A TRY that fails returns its error as
 * the command's result.
 */
#include <dispatch/core_commands.hpp>

#include <app/identity.hpp>
#include <machine_load/machine_load.hpp>
#include <shell/command/keepalive.hpp>
#include <webview_watch/watch_env.hpp>
#include <webview_watch/webview_watch.hpp>

#include <type_traits>

namespace zv::dispatch {

namespace {

// Reads and clears the flag in one atomic step, so of two concurrent calls only one gets true. A
// plain bool goes through std::atomic_ref, which requires other threads to use atomic_ref too
// while this access runs.
template<typename Flag>
bool take_flag(Flag& flag)
{
    if constexpr (std::is_same_v<Flag, bool>)
        return std::atomic_ref<bool>(flag).exchange(false);
    else
        return flag.exchange(false);
}

} // namespace

std::atomic<uint32_t>& boot_probe_counter()
{
    static std::atomic<uint32_t> counter { 0 };
    return counter;
}

void bind_core_commands(shell::CommandBinder& b)
{
    b.sync("js_boot_probe", [](shell::CommandCall&) -> Result<uint32_t> {
        // fetch_add returns the old value: the first page load gets 0, the next 1.
        return boot_probe_counter().fetch_add(1);
    });
    b.sync("audio_capture_keepalive", [](shell::CommandCall&) -> Result<void> {
        shell::audio_keepalive_counter().fetch_add(1);
        return {};
    });
    b.sync("webview_take_recovery_flag", [](shell::CommandCall& call) -> Result<bool> {
        auto watch = TRY(call.state<webview_watch::WebviewWatch>());
        return take_flag(watch->recovering);
    });
    b.sync("machine_load_snapshot", [](shell::CommandCall&) -> Result<machine_load::MachineLoadSnapshot> {
        return machine_load::machine_load_reporter().snapshot();
    });
    b.async("webview_heartbeat", [](shell::CommandCall& call) -> Result<uint64_t> {
        auto counters = TRY(call.arg<json::Value>("counters"));
        auto watch = TRY(call.state<webview_watch::WebviewWatch>());
        auto env = webview_watch::app_watch_env(call.app());
        // The counters are written out and parsed again to turn a json::Value into the nlohmann
        // type passed here.
        return webview_watch::webview_heartbeat(*env, *watch, call.window_label(), nlohmann::json::parse(json::write(counters)));
    });
    b.sync("runtime_app_identity", [](shell::CommandCall&) -> Result<json::RawJson> {
        return json::RawJson { app::runtime_app_identity_json() };
    });
}

} // namespace zv::dispatch
