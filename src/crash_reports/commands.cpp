/*
 * Binds the commands that hand pending crash records to the page as one JSON array and describe
 * the host system. Flushing consumes: files whose records are returned are also deleted, so the
 * caller has to keep what it receives.
 */
#include <crash_reports/commands.hpp>
#include <crash_reports/crash_reports.hpp>

#include <app/boot_threads.hpp>
#include <core/paths.hpp>
#include <shell/app.hpp>

namespace zv::crash_reports {

void bind_commands(shell::CommandBinder& b)
{
    b.async("flush_pending_panics", [](shell::CommandCall& call) -> Result<json::RawJson> {
        if (!call.has_app())
            return make_error("app_data_dir error: no application");
        auto base = app_data_dir(call.app().config().identifier);
        if (!base)
            return make_error("app_data_dir error: " + base.error().message);
        // The subfolder must match the one install_panic_reporter writes to, or the records would
        // pile up there without being collected.
        return serialize_value_list(TRY(flush_panic_folder(*base / "pending_panics")));
    });
    b.async("flush_pending_native_crashes", [](shell::CommandCall& call) -> Result<json::RawJson> {
        if (!call.has_app())
            return make_error("app_data_dir error: no application");
        auto folder = TRY(app::pending_native_crashes_dir(call.app()));
        return serialize_value_list(TRY(flush_native_crash_folder(folder)));
    });
    b.sync("telemetry_os_info", [](shell::CommandCall&) -> Result<json::RawJson> {
        return json::RawJson { os_info().dump() };
    });
}

} // namespace zv::crash_reports
