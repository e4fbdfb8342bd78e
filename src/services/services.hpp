#pragma once
#include <chrono>
// The shell services the page reaches as "plugin:<service>|<command>".
#include <shell/app.hpp>
#include <shell/host.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::services {

shell::Service file_system();
// Test seam: while held, the file watcher leaves the kernel's events queued.
void hold_fs_watch_events_for_tests(bool hold);
shell::Service dialog();
// The folder of the application data where the back end records the files the user picked; the
// page's store refuses it, and the page's file scopes deny it.
inline constexpr std::string_view k_file_picks_folder = "file-picks";
// Told the files the user picked in an open dialog (never a save), with the dialog that asked.
using FilePickObserver = std::function<void(shell::FileDialog const&, std::vector<std::string> const&)>;
void set_file_pick_observer(FilePickObserver observer);
shell::Service opener();
// The address in the user's browser (xdg-open), as the opener service does it.
Result<void> open_in_browser(std::string const& url);
shell::Service http();
// Test seam: moves the HTTP service's clock forward, as if that much time had passed.
void advance_http_clock_for_tests(std::chrono::steady_clock::duration by);
// Built before the application builder, registered fifth.
shell::Service updater(shell::UpdaterConfig const& config);
shell::Service process();
// No shortcut and no handler: the setup hook registers them.
shell::Service global_shortcut();
shell::Service clipboard();
shell::Service store();
// The shell's own parts: window, path, app, event and web view.
std::vector<shell::Service> core_services();

} // namespace zv::services
