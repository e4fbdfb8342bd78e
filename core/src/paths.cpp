#include <core/paths.hpp>

#include <chrono>
#include <cstdlib>
#include <pthread.h>
#include <string>

namespace zv {

namespace {

std::optional<std::string> env_nonempty(char const* name)
{
    char const* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

} // namespace

std::optional<std::filesystem::path> find_home_dir()
{
    if (auto home = env_nonempty("HOME"))
        return std::filesystem::path(*home);
    if (auto profile = env_nonempty("USERPROFILE"))
        return std::filesystem::path(*profile);
    auto drive = env_nonempty("HOMEDRIVE");
    auto path = env_nonempty("HOMEPATH");
    if (drive && path)
        return std::filesystem::path(*drive) / std::filesystem::path(*path).relative_path();
    return std::nullopt;
}

Result<std::filesystem::path> home_dir()
{
    if (auto home = find_home_dir())
        return *home;
    return make_error("HOME unavailable");
}

Result<std::filesystem::path> dot_dir()
{
    return TRY(home_dir()) / ".kelvra";
}

Result<std::filesystem::path> app_data_dir(std::string_view identifier)
{
    if (auto appdata = env_nonempty("APPDATA"))
        return std::filesystem::path(*appdata) / identifier;
    if (auto xdg = env_nonempty("XDG_DATA_HOME"))
        return std::filesystem::path(*xdg) / identifier;
    return TRY(home_dir()) / ".local" / "share" / identifier;
}

uint64_t now_unix_ms()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<std::filesystem::path> shipped_file_path(std::string_view name)
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    for (auto candidate : { exe.parent_path() / name, exe.parent_path().parent_path() / "bin" / name }) {
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

void set_current_thread_name(std::string_view name)
{
    std::string kernel_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kernel_name.c_str());
}

} // namespace zv
