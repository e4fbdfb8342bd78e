/*
 * Registers worktree_guard_decide under its own name; arguments that cannot be decoded return an
 * error before any decision.
 */
#include <tools/shell/guard_commands.hpp>
#include <tools/shell/worktree_guard.hpp>

namespace zv::tools {

void bind_guard_commands(shell::CommandBinder& b)
{
    b.sync("worktree_guard_decide", [](shell::CommandCall& call) -> Result<GuardVerdict> {
        auto args = TRY(call.arg<GuardArgs>("args"));
        return worktree_guard_decide(args);
    });
}

} // namespace zv::tools
