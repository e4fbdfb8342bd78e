/*
 * Declares the function that registers the scope-histogram commands on a binder.
 */
#pragma once
#include <shell/command/binder.hpp>

namespace zv::timing_scope_stats {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::timing_scope_stats
