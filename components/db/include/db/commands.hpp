#pragma once
#include <shell/command/binder.hpp>

namespace zv::db {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::db
