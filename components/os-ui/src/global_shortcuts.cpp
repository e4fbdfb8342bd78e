#include <os_ui/global_shortcuts.hpp>

namespace zv::os_ui {

// The hot-key layer is not built yet: nothing to register.
void register_global_shortcuts(shell::App&) { }

} // namespace zv::os_ui
