#include <bug_reporter/bug_reporter_api.hpp>
#include <bug_reporter/commands.hpp>
#include <bug_reporter/webview_capture.hpp>

#include <app/hooks.hpp>
#include <app/windowed_module.hpp>
#include <shell/app.hpp>

namespace zv::bug_reporter {

void bind_commands(shell::CommandBinder& b)
{
    // The wait for the main thread's snapshot is a blocking-pool job, never a runtime worker.
    b.blocking("ui_issue_capture_webview", [](shell::CommandCall& call) -> Result<WebviewCapture> {
        if (!call.has_app())
            return make_error("webview `main` not available");
        // Without the windowed module there is no web view to picture, only the headless page server.
        auto const* module = app::windowed_host_active() ? app::load_windowed_module() : nullptr;
        return capture_main_webview(call.app(), module ? module->capture_webview_preview : nullptr);
    });
    b.sync("bug_reporter_direct_send_enabled", [](shell::CommandCall&) -> Result<bool> {
        auto api = bug_reporter_api();
        return api && api->direct_send_enabled();
    });
    b.sync("bug_reporter_set_direct_send_enabled", [](shell::CommandCall& call) -> Result<bool> {
        auto enabled = TRY(call.arg<bool>("enabled"));
        auto api = bug_reporter_api();
        if (!api)
            return make_error("Bug Reporter API indisponible");
        return api->set_direct_send_enabled(enabled);
    });
}

} // namespace zv::bug_reporter
