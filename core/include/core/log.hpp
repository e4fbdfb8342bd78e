#pragma once
// Every log record of the process goes through one sink: the standard error stream, the message
// alone, until the application puts its own in its place. The standard output stays with the
// modes whose protocol speaks on it.
#include <memory>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <string>

namespace zv {

// Makes the default logger (target "zentrova_desktop_lib") write through the process sink;
// called first by each program's entry, before anything may log.
void install_process_logger();

// What the process sink writes to from now on, for every logger made before or after.
void set_process_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);

// A logger whose records carry `target` (e.g. "zentrova_desktop_lib::window_mgmt") and go
// through the process sink.
std::shared_ptr<spdlog::logger> logger_for(std::string const& target);

} // namespace zv
