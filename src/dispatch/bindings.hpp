#pragma once
#include <shell/command/binder.hpp>

namespace zv::dispatch {

// Attaches every component's command bodies to the table.
void bind_all_commands(shell::CommandBinder& binder);

} // namespace zv::dispatch
