/*
 * Declares the entry point that receives the shell's command binder.
 */
#pragma once
#include <shell/command/binder.hpp>

namespace zv::timing {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::timing
