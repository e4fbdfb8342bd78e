#pragma once
#include <shell/app.hpp>

namespace zv::os_ui {

// Registers the global shortcuts with the global-shortcut service (none in a parallel slot).
void register_global_shortcuts(shell::App& app);

} // namespace zv::os_ui
