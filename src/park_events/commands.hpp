#pragma once
#include <shell/command/binder.hpp>

namespace zv::park_events {

// `append_park_event` and `park_events_recent`.
void bind_commands(shell::CommandBinder& binder);

} // namespace zv::park_events
