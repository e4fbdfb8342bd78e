#pragma once
#include <shell/command/binder.hpp>

namespace zv::telemetry {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::telemetry
