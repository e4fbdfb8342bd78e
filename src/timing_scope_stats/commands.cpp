#include <timing_scope_stats/commands.hpp>
#include <timing_scope_stats/scope_hist_rows.hpp>

#include <optional>
#include <vector>

namespace zv::timing_scope_stats {

void bind_commands(shell::CommandBinder& b)
{
    // The deltas are read so a malformed row is refused now; the pending store and its spool
    // come with the scope-histogram store.
    b.sync("timing_scope_hist_apply", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::vector<ScopeHistRow>>("deltas"));
        TRY(call.arg<std::optional<bool>>("flushNow"));
        return make_error("Command timing_scope_hist_apply not found");
    });
}

} // namespace zv::timing_scope_stats
