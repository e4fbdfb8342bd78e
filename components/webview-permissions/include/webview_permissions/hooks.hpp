#pragma once
#include <shell/window.hpp>

namespace zv::webview_permissions {

// Grants the microphone to the window's web view.
void install_webview_perms_hook(shell::Window& window);
// Gives the web view the keyboard focus and keeps it there on every activation.
void focus_webview_hwnd(shell::Window& window);

} // namespace zv::webview_permissions
