#include <app/hooks.hpp>

namespace zv::app {

void on_window_event_hook(shell::Window&, shell::WindowEvent&) { }

void on_run_event(shell::App&, shell::RunEvent&) { }

} // namespace zv::app
