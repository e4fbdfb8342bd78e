#include <webview_permissions/hooks.hpp>

namespace zv::webview_permissions {

// The web-view hooks come with the windowed host; a headless window has no web view.
void install_webview_perms_hook(shell::Window&) { }
void focus_webview_hwnd(shell::Window&) { }

} // namespace zv::webview_permissions
