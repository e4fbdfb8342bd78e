#pragma once
// The desktop commands: global shortcuts, the dictation popup, return target and typing, chat
// windows, the settings opener and the welcome copy.
#include <shell/command/binder.hpp>

namespace zv::os_ui {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::os_ui
