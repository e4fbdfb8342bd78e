#include <core/log.hpp>

#include <spdlog/spdlog.h>

namespace zv {

std::shared_ptr<spdlog::logger> logger_for(std::string const& target)
{
    if (auto existing = spdlog::get(target))
        return existing;
    auto base = spdlog::default_logger();
    auto created = std::make_shared<spdlog::logger>(target, base->sinks().begin(), base->sinks().end());
    created->set_level(spdlog::level::info);
    try {
        spdlog::register_logger(created);
    } catch (spdlog::spdlog_ex const&) {
        // Another thread registered it first.
        if (auto existing = spdlog::get(target))
            return existing;
    }
    return created;
}

} // namespace zv
