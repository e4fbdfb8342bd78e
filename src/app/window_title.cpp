#include <app/window_title.hpp>

#include <app/identity.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace zv::app {

std::string runtime_window_title(std::string_view current, std::string_view version_tag)
{
    auto kept = current.substr(0, current.find(" \u2014 zvd_"));
    return fmt::format("{} \u2014 zvd_{}", kept, version_tag);
}

void set_runtime_window_title(shell::Window& window)
{
    auto current = window.title();
    auto title = runtime_window_title(current ? *current : std::string("Zentrova Desktop"), app_version_tag());
    if (auto set = window.set_title(title); !set)
        spdlog::warn("[boot] titre runtime non mis à jour: {}", set.error().message);
}

} // namespace zv::app
