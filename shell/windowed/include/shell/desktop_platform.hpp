#pragma once
#include <os_ui/platform.hpp>

#include <memory>

namespace zv::windowed {

// Null when the X display cannot be reached (the reason is logged).
std::shared_ptr<os_ui::DesktopPlatform> make_desktop_platform();

} // namespace zv::windowed
