/*
 * Registers three commands on a binder and adapts their arguments for the row store. The apply
 * command hands the page's deltas to apply_scope_deltas with the running version tag. The two load
 * commands share run_load and differ in the loader they pass, which then runs on a worker or on
 * the main thread.
 */
#include <timing_scope_stats/commands.hpp>
#include <timing_scope_stats/scope_hist_rows.hpp>
#include <timing_scope_stats/scope_store.hpp>

#include <app/identity.hpp>

#include <optional>
#include <vector>

namespace zv::timing_scope_stats {

namespace {

    // On the blocking pool by default; on the main thread when the caller asks for it.
    Result<std::vector<ScopeHistRow>> run_load(shell::CommandCall& call, std::vector<ScopeHistRow> (*load)())
    {
        // An absent or null flag means true, so a caller must send false to get the main-thread
        // path.
        auto background = TRY(call.arg<std::optional<bool>>("background")).value_or(true);
        if (background)
            return call.run_blocking(
                "scope histogram worker: {}", [load] { return Result<std::vector<ScopeHistRow>>(load()); });
        // An exception thrown by the main-thread load becomes an error reply here instead of
        // leaving the command handler.
        try {
            return call.on_main([load] { return load(); });
        } catch (...) {
            return make_error(shell::CommandCall::format_join(
                "scope histogram reply: {}", shell::panic_description(std::current_exception())));
        }
    }

} // namespace

void bind_commands(shell::CommandBinder& b)
{
    b.sync("timing_scope_hist_apply", [](shell::CommandCall& call) -> Result<void> {
        auto deltas = TRY(call.arg<std::vector<ScopeHistRow>>("deltas"));
        auto flush_now = TRY(call.arg<std::optional<bool>>("flushNow")).value_or(false);
        return apply_scope_deltas(std::move(deltas), flush_now, app::app_version_tag());
    });
    b.async("timing_scope_hist_load", [](shell::CommandCall& call) { return run_load(call, load_shared_rows); });
    b.async("timing_scope_hist_host_load", [](shell::CommandCall& call) { return run_load(call, load_host_rows); });
}

} // namespace zv::timing_scope_stats
