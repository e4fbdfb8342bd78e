#pragma once
// The hooks start-up gives the shell.
#include <core/error.hpp>
#include <shell/app.hpp>

namespace zv::app {

// Installs the process-wide log subscriber: records to stderr, warnings and errors as park events.
void install_park_log_layer();

// Runs once on the main thread at the first ready event.
Result<void> setup_app(shell::App& app);

void on_window_event_hook(shell::Window& window, shell::WindowEvent& event);
void on_run_event(shell::App& app, shell::RunEvent& event);

} // namespace zv::app
