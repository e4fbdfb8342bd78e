#pragma once
#include <memory>
#include <spdlog/logger.h>
#include <string>

namespace zv {

// A logger whose records carry `target` (e.g. "zentrova_desktop_lib::window_mgmt") and go
// through the process-wide sinks.
std::shared_ptr<spdlog::logger> logger_for(std::string const& target);

} // namespace zv
