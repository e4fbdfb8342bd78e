#include <core/log.hpp>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace zv {

namespace {

constexpr char k_default_target[] = "zentrova_desktop_lib";

// One forwarding sink that every logger holds, so that a logger made before the application's
// own sink is installed still ends there, and none ever writes to the standard output.
std::shared_ptr<spdlog::sinks::dist_sink_mt> const& process_sink()
{
    static auto const sink = [] {
        auto to_stderr = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        to_stderr->set_pattern("%v");
        auto forward = std::make_shared<spdlog::sinks::dist_sink_mt>();
        forward->add_sink(std::move(to_stderr));
        return forward;
    }();
    return sink;
}

std::shared_ptr<spdlog::logger> make_logger(std::string const& target)
{
    auto created = std::make_shared<spdlog::logger>(target, process_sink());
    created->set_level(spdlog::level::info);
    return created;
}

} // namespace

void install_process_logger()
{
    auto const& current = spdlog::default_logger();
    if (current && current->name() == k_default_target && current->sinks().size() == 1 && current->sinks()[0] == process_sink())
        return;
    spdlog::set_default_logger(make_logger(k_default_target));
    // Components may log under their own target; they share the sink.
    spdlog::set_automatic_registration(true);
}

void set_process_log_sink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    process_sink()->set_sinks({ std::move(sink) });
    install_process_logger();
}

std::shared_ptr<spdlog::logger> logger_for(std::string const& target)
{
    if (auto existing = spdlog::get(target))
        return existing;
    auto created = make_logger(target);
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
