#pragma once
// The desktop commands: global shortcuts, the dictation popup, return target and typing.
#include <shell/command/binder.hpp>

namespace zv::os_ui {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::os_ui
