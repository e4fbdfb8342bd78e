#include <app/hooks.hpp>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace zv::app {

void install_park_log_layer()
{
    auto logger = spdlog::stderr_logger_mt("zentrova");
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %l %v", spdlog::pattern_time_type::utc);
    spdlog::set_default_logger(logger);
}

} // namespace zv::app
