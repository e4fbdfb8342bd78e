/*
 * Finds the folders and programs the application works with, from environment variables, the path
 * of the running executable and PATH. The application folders rest on the home folder, whose
 * absence is an error there, while the lookups for files and programs return an empty result when
 * nothing fits. The environment is read afresh on each call.
 */
#include <core/paths.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace {

std::optional<std::string> env_nonempty(char const* name)
{
    char const* v = std::getenv(name);
    // A variable set to nothing counts as unset, so callers move on to their next choice.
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
    // relative_path strips the leading slash, since joining an absolute path would discard the
    // drive: "/d" and "/home/x" give "/d/home/x".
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

// Creates the folder for its owner alone and tightens one that is already there. Errors from
// making the parents are not read, as the mkdir that follows then fails and reports.
Result<std::filesystem::path> ensure_dot_dir()
{
    auto dot = TRY(dot_dir());
    std::error_code ec;
    std::filesystem::create_directories(dot.parent_path(), ec);
    if (::mkdir(dot.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error("mkdir " + dot.string() + ": " + std::strerror(errno));
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link does not count as a directory below and
    // chmod, which would follow it, is skipped.
    if (::lstat(dot.c_str(), &st) != 0)
        return make_error("stat " + dot.string() + ": " + std::strerror(errno));
    // Mode 0755 leaves 055 under the mask and is set to 0700; a folder of another user is left as
    // it is.
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0
        && ::chmod(dot.c_str(), 0700) != 0)
        return make_error("chmod " + dot.string() + ": " + std::strerror(errno));
    return dot;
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
    // A clock set before 1970 would otherwise wrap to a huge unsigned number.
    if (since.count() < 0)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::vector<std::filesystem::path> shipped_folders()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    auto beside = exe.parent_path();
    // For /opt/app/lib/tool this adds /opt/app/bin; for a program already in bin both are the same
    // folder, listed once.
    auto bin = beside.parent_path() / "bin";
    if (bin == beside)
        return { beside };
    return { beside, bin };
}

std::optional<std::filesystem::path> shipped_file_path(std::string_view name)
{
    std::error_code ec;
    for (auto const& folder : shipped_folders()) {
        auto candidate = folder / name;
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    // A name with a slash is returned as given, with no check that it exists.
    if (name.find('/') != std::string_view::npos)
        return std::filesystem::path(name);
    char const* path = std::getenv("PATH");
    // The fixed list serves only when PATH is unset; an empty PATH finds nothing.
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view {} : rest.substr(colon + 1);
        // An empty or relative entry names the current folder, which a project can fill.
        if (dir.empty() || dir.front() != '/')
            continue;
        auto candidate = std::filesystem::path(dir) / name;
        struct stat st { };
        // The file type matters because directories carry execute permission too.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

void set_current_thread_name(std::string_view name)
{
    // Linux takes at most 15 bytes and a terminator; a longer name would be refused, not
    // shortened.
    std::string kernel_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kernel_name.c_str());
}

} // namespace zv
