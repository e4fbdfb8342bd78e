/*
 * Declares the one function that binds the guard commands to the caller's binder.
 */
#pragma once
#include <shell/command/binder.hpp>

namespace zv::tools {

void bind_guard_commands(shell::CommandBinder& binder);

} // namespace zv::tools
