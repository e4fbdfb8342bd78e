#pragma once
#include <core/park_sink.hpp>
#include <string_view>

namespace zv::os_ui {

// Window transitions ("focused:true", "destroyed", …) seen by the input monitor.
void record_input_window_transition(std::string_view label, std::string_view transition);
void set_input_monitor_park_event_sink(ParkEventSink sink);
void report_input_monitor_status();

} // namespace zv::os_ui
