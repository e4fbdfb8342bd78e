#pragma once
// The windowed host lives in a shared object of its own, loaded only when there is a display, so a
// headless run never maps GTK and WebKitGTK. The module's code resolves everything else against
// this executable, which exports its symbols.
#include <core/error.hpp>
#include <os_ui/platform.hpp>
#include <os_ui/window_ops.hpp>
#include <shell/host.hpp>
#include <shell/webview_hooks.hpp>
#include <shell/window.hpp>
#include <shell/windowed_host.hpp>
#include <tools/shell/consent.hpp>

#include <memory>
#include <string>

namespace zv::app {

inline constexpr int k_windowed_module_version = 5;
inline constexpr char const* k_windowed_module_file = "libzv-windowed.so";

struct WindowedModule {
    int version;
    std::unique_ptr<shell::Host> (*make_host)();
    // A host whose next window `label` is a private one (the recovery assistant's).
    std::unique_ptr<shell::Host> (*make_private_host)(std::string label, shell::PrivateWebView view);
    Result<void> (*navigate)(shell::Window& window, std::string uri);
    void (*install_webview_perms_hook)(shell::Window& window);
    void (*focus_webview)(shell::Window& window);
    std::shared_ptr<tools::ConsentPrompt> (*make_consent_prompt)(shell::App& app);
    // The desktop at large (X11 key grabs, the window in front, activation, XTest typing) and
    // the popup's placeholder; null when the X display cannot be reached.
    std::shared_ptr<os_ui::DesktopPlatform> (*make_desktop_platform)();
    // The web-view hooks by window label: "main" and "dictation" both, "conv-<n>" focus only.
    void (*install_webview_hooks)(shell::Window& window);
    // Work area, frame, focus, size, position and icon of our windows; the settings opener.
    os_ui::WindowOps const* (*window_ops)();
    // A PNG of what the window's web view shows, delivered once into `slot` from the main thread.
    void (*capture_webview_preview)(std::shared_ptr<shell::PreviewSlot> slot, shell::Window& window);
};

// The module beside the executable, loaded once. Null when it is missing or of another build;
// the reason is written to stderr once.
WindowedModule const* load_windowed_module();

} // namespace zv::app

extern "C" zv::app::WindowedModule const* zv_windowed_module_entry();
