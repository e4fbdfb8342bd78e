/*
 * Declares the entry point that registers the lifecycle commands on a binder.
 */
#pragma once
#include <shell/command/binder.hpp>

namespace zv::lifecycle {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::lifecycle
