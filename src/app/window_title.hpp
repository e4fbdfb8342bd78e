#pragma once
#include <shell/window.hpp>
#include <string>
#include <string_view>

namespace zv::app {

// "<title> — zvd_<version tag>", replacing an earlier suffix rather than adding a second one.
std::string runtime_window_title(std::string_view current, std::string_view version_tag);
void set_runtime_window_title(shell::Window& window);

} // namespace zv::app
