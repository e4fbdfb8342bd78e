/*
 * Hands one binder to the components in turn, so a single pass fills the command table.
 * CommandDispatcher runs that pass in its constructor, which for the app happens while static
 * objects are still being initialised and before any page call. Lookups that depend on the running
 * app are therefore passed on as functions.
 */
#include <app/identity.hpp>
#include <apple_data/commands.hpp>
#include <audio/commands.hpp>
#include <bug_reporter/commands.hpp>
#include <checkout/checkout.hpp>
#include <config/context.hpp>
#include <conversations/commands.hpp>
#include <crash_reports/commands.hpp>
#include <db/commands.hpp>
#include <dev_readiness/slot_readiness.hpp>
#include <dispatch/bindings.hpp>
#include <dispatch/core_commands.hpp>
#include <freeze_blackbox/freeze_blackbox.hpp>
#include <fs_permissions/commands.hpp>
#include <lifecycle/commands.hpp>
#include <media/commands.hpp>
#include <oauth_connectors/commands.hpp>
#include <oauth_kelvra/commands.hpp>
#include <oauth_openai/commands.hpp>
#include <os_ui/commands.hpp>
#include <park_events/commands.hpp>
#include <services/update_commands.hpp>
#include <session_state/commands.hpp>
#include <stt_adapter/commands.hpp>
#include <telemetry/commands.hpp>
#include <timing/commands.hpp>
#include <timing/cpu_snapshot.hpp>
#include <timing_scope_stats/commands.hpp>
#include <tools/files/commands.hpp>
#include <tools/shell/commands.hpp>
#include <tools/shell/guard_commands.hpp>
#include <tools/shell/variant_worktrees.hpp>

namespace zv::dispatch {

// One line per component: `#include <component/commands.hpp>` above and
// `component::bind_commands(binder);` here.
void bind_all_commands(shell::CommandBinder& binder)
{
    // The order does not matter for distinct names. If two components attach the same name, the
    // first keeps it and the second is recorded as a problem, which ends the process at start.
    bind_core_commands(binder);
    park_events::bind_commands(binder);
    fs_permissions::bind_commands(binder);
    tools::bind_file_commands(binder);
    tools::bind_shell_commands(binder);
    dev_readiness::bind_commands(binder);
    conversations::bind_commands(binder);
    session_state::bind_commands(binder);
    oauth_connectors::bind_commands(binder);
    oauth_kelvra::bind_commands(binder);
    oauth_openai::bind_commands(binder);
    apple_data::bind_commands(binder);
    tools::bind_guard_commands(binder);
    tools::bind_variant_worktree_commands(binder);
    checkout::bind_commands(binder);
    db::bind_commands(binder);
    timing::bind_commands(binder);
    // A window's web view is its own content process; none while it is not known for sure.
    timing::set_webview_pid_source([](std::string const& label) -> std::optional<uint32_t> {
        // Runs when the source is called, not at binding, so the answer follows the registry as it
        // is then; the first process with the label wins.
        for (auto const& process : freeze_blackbox::webcontent_registry_snapshot())
            if (process.label == label)
                return process.pid;
        return std::nullopt;
    });
    timing_scope_stats::bind_commands(binder);
    // Passes a function rather than the version itself, so this line does not read the version
    // during the pass.
    telemetry::bind_commands(binder, [] { return app::app_version(); });
    media::bind_commands(binder);
    lifecycle::bind_commands(binder);
    stt_adapter::bind_commands(binder);
    // Unlike the version above, the seams are evaluated here, during the pass.
    audio::bind_commands(binder, config::login_test_seams());
    os_ui::bind_commands(binder);
    services::bind_update_commands(binder);
    crash_reports::bind_commands(binder);
    bug_reporter::bind_commands(binder);
}

} // namespace zv::dispatch
