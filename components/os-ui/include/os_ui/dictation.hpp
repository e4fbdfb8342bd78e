#pragma once
// The dictation popup and its return target, as the shortcut handlers and the window hook reach
// them. Commands: os_ui/commands.hpp.
#include <os_ui/platform.hpp>

#include <shell/app.hpp>
#include <shell/events.hpp>

#include <string>

namespace zv::os_ui {

// Freezes the window in front as the return target (`opening`: the popup was not visible) or
// keeps it as the press candidate; answers whether another application was in front.
bool capture_return_target(DesktopPlatform& platform, bool opening);
// Takes the press candidate as the return target when there is one.
void adopt_press_target();
// The foreground back to the return target, or to "main" when the target is this application.
void return_to_previous_app(shell::App& app, DesktopPlatform& platform);
// Succeeds once the return target (or this application when none) is in front; fails with the
// "Collage annulé" text after 600 ms.
Result<void> check_paste_target(DesktopPlatform& platform);

// The placeholder's background: `choice` is "auto", "light" or "dark"; under "auto" the theme
// the main window reports, light when it reports none.
Rgb placeholder_background(std::string_view choice, std::optional<bool> main_is_dark);

void record_press_instant(bool cold);
void open_dictation_popup(shell::App& app, bool bring_to_front);
// The popup's close is a hide that returns the foreground; its destruction needs a new handshake.
void on_dictation_window_event(shell::Window& window, shell::WindowEvent& event);

// Set-once slot told the label of each web-view window created after start-up.
void install_webview_birth_hook(std::function<void(std::string const& label)> callback);
void notify_webview_birth(std::string const& label);

} // namespace zv::os_ui

namespace zv::os_ui {

// The popup's commands.
Result<void> dictation_popup_ready(shell::App& app);
// The pending open timing (JSON text), none when there is none.
Result<std::optional<std::string>> dictation_show_ready(shell::App& app);
Result<void> dictation_window_hide(shell::App& app);
Result<void> dictation_set_theme(shell::App& app, std::string const& choice);
Result<void> dictation_glass_set(shell::App& app, bool on, std::optional<std::string> const& material);

} // namespace zv::os_ui
