#include <dispatch/core_commands.hpp>

#include <app/identity.hpp>
#include <shell/command/keepalive.hpp>
#include <webview_watch/webview_watch.hpp>

#include <type_traits>

namespace zv::dispatch {

namespace {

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
        return boot_probe_counter().fetch_add(1);
    });
    b.sync("audio_capture_keepalive", [](shell::CommandCall&) -> Result<void> {
        shell::audio_keepalive_counter().fetch_add(1);
        return {};
    });
    b.sync("webview_take_recovery_flag", [](shell::CommandCall& call) -> Result<bool> {
        auto watch = TRY(call.state<webview_watch::WebviewWatch>());
        return take_flag(watch->recovery_flag);
    });
    b.sync("runtime_app_identity", [](shell::CommandCall&) -> Result<json::RawJson> {
        return json::RawJson { app::runtime_app_identity_json() };
    });
}

} // namespace zv::dispatch
