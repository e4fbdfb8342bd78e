#include <shell/gl_compositing.hpp>

#include <core/log.hpp>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zv::shell {

bool has_usable_render_node(std::filesystem::path const& dri_dir)
{
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(dri_dir, ec)) {
        if (!entry.path().filename().string().starts_with("renderD"))
            continue;
        // Opened as Mesa opens it: a node this user may not use leaves GL in software all the same.
        int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

namespace {

bool env_set(char const* name)
{
    char const* value = std::getenv(name);
    return value && *value;
}

bool env_true(char const* name)
{
    char const* value = std::getenv(name);
    return value && *value && std::strcmp(value, "0") != 0 && strcasecmp(value, "false") != 0 && strcasecmp(value, "no") != 0;
}

} // namespace

bool composite_without_gl()
{
    static bool const without = [] {
        if (env_set("WEBKIT_DISABLE_COMPOSITING_MODE") || env_set("WEBKIT_FORCE_COMPOSITING_MODE"))
            return false;
        bool software = env_true("LIBGL_ALWAYS_SOFTWARE") || !has_usable_render_node("/dev/dri");
        if (software)
            zv::logger_for("zentrova_desktop_lib::shell")->info("[shell] no GPU render node: web views composite without GL");
        return software;
    }();
    return without;
}

} // namespace zv::shell
