#include <app/web_painting.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zv::app {

namespace {

// Mesa's own reading of a boolean variable: these words are true, anything else is not.
bool mesa_true(char const* value)
{
    if (!value)
        return false;
    std::string v(value);
    std::ranges::transform(v, v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return v == "1" || v == "true" || v == "y" || v == "yes";
}

bool usable_render_node(std::filesystem::path const& dri_dir)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

} // namespace

bool should_paint_on_cpu(std::filesystem::path const& dri_dir, char const* cpu_painting, char const* always_software)
{
    if (cpu_painting)
        return false;
    return mesa_true(always_software) || !usable_render_node(dri_dir);
}

void choose_web_painting()
{
    if (should_paint_on_cpu("/dev/dri", std::getenv(k_cpu_painting_variable), std::getenv("LIBGL_ALWAYS_SOFTWARE")))
        ::setenv(k_cpu_painting_variable, "1", 0);
}

} // namespace zv::app
