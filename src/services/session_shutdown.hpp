#pragma once
// Whether the desktop session is shutting down, as systemd-logind says: its manager's
// `PreparingForShutdown` property on the system bus (the bus `DBUS_SYSTEM_BUS_ADDRESS` names,
// else the standard one). libsystemd is opened at the first question.
#include <optional>

namespace zv::services {

// True while logind prepares a shutdown or reboot, false when it says not; none when it cannot
// be asked (no libsystemd, no system bus, no logind), with one log line saying why.
std::optional<bool> session_preparing_for_shutdown();

} // namespace zv::services
