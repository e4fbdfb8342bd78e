#include <os_ui/input_monitor.hpp>

namespace zv::os_ui {

// The input monitor is not built yet: transitions and its status have nowhere to go.
void record_input_window_transition(std::string_view, std::string_view) { }
void set_input_monitor_park_event_sink(ParkEventSink) { }
void report_input_monitor_status() { }

} // namespace zv::os_ui
