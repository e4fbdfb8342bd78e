#pragma once
#include <shell/command/binder.hpp>

namespace zv::apple_data {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::apple_data
