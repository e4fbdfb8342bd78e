#include <os_ui/platform.hpp>

#include <mutex>

namespace zv::os_ui {

namespace {

std::mutex s_mutex;
std::shared_ptr<DesktopPlatform> s_platform;

} // namespace

void set_desktop_platform(std::shared_ptr<DesktopPlatform> platform)
{
    std::lock_guard lock(s_mutex);
    if (!s_platform)
        s_platform = std::move(platform);
}

std::shared_ptr<DesktopPlatform> desktop_platform()
{
    std::lock_guard lock(s_mutex);
    return s_platform;
}

} // namespace zv::os_ui
