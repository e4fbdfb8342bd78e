#include <tools/shell/guard_commands.hpp>
#include <tools/shell/guard_subject.hpp>

#include <core/paths.hpp>

namespace zv::tools {

void bind_guard_commands(shell::CommandBinder& b)
{
    // Calls with nothing to judge are allowed here; the judging itself comes with the guard,
    // and until then the page asks the user, as for any failure of this command.
    b.sync("worktree_guard_decide", [](shell::CommandCall& call) -> Result<GuardVerdict> {
        auto args = TRY(call.arg<GuardArgs>("args"));
        if (!guard_subject(args, find_home_dir()))
            return GuardVerdict {};
        return make_error("Command worktree_guard_decide not found");
    });
}

} // namespace zv::tools
