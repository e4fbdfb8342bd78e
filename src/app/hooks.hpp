#pragma once
// The hooks start-up gives the shell.
#include <core/error.hpp>
#include <shell/app.hpp>

namespace zv::app {

// Installs the process-wide log subscriber: records to stderr, warnings and errors as park events.
void install_park_log_layer();

// Whether start-up chose the windowed host (windows then have web views). Kept out of
// run_app.cpp, so that a tool that only asks links none of the start-up and its HTTP server.
bool windowed_host_active();
void set_windowed_host_active();

// Runs once on the main thread at the first ready event.
Result<void> setup_app(shell::App& app);

void on_window_event_hook(shell::Window& window, shell::WindowEvent& event);
// Records a close request of a main or chat window; returns the input-monitor text.
std::string describe_close_request(shell::Window& window);
void on_run_event(shell::App& app, shell::RunEvent& event);

} // namespace zv::app
