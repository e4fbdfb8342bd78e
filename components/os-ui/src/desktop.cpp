#include <os_ui/desktop.hpp>

namespace zv::os_ui {

// The taskbar and work-area layers are not built yet.
void spawn_slot_badge_task() { }
Result<void> set_slot_badge_icon(shell::Window&, uint32_t) { return {}; }
void fit_main_window_to_work_area(shell::Window&) { }

} // namespace zv::os_ui
