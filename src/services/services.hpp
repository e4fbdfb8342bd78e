#pragma once
// The shell services the page reaches as "plugin:<service>|<command>".
#include <shell/app.hpp>
#include <vector>

namespace zv::services {

shell::Service file_system();
shell::Service dialog();
shell::Service opener();
shell::Service http();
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
