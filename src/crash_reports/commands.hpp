#pragma once
#include <shell/command/binder.hpp>

namespace zv::crash_reports {

// `flush_pending_panics`, `flush_pending_native_crashes` and `telemetry_os_info`.
void bind_commands(shell::CommandBinder& binder);

} // namespace zv::crash_reports
