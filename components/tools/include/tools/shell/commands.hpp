#pragma once
#include <shell/command/binder.hpp>

namespace zv::tools {

// The shell tools' commands: exec_bash, exec_bash_no_sandbox, request_no_sandbox_consent, the
// seven bash_bg_* commands and the six switch commands of unsafe bash, Claude Code and git remote.
void bind_shell_commands(shell::CommandBinder& binder);

} // namespace zv::tools
