/*
 * Deletes leftover temporary files from one folder, judging each by its age and by the process id
 * that temp_file_writer reads from its name.
 */
#include <core/temp_sweep.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::fs {

namespace {

    constexpr auto k_stale_temp_age = std::chrono::minutes(5);

    // The whole text must be a number, so "12a" fails. Zero and negative values are refused
    // because kill would take them for process groups.
    std::optional<pid_t> pid_of(std::string_view digits)
    {
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0)
            return std::nullopt;
        return pid;
    }

    // Signal 0 only tests for the process. Only ESRCH proves it gone; a refusal for lack of
    // permission means it exists.
    bool writer_gone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

} // namespace

// "a.json.123-4.tmp", "k.new-123-4" and "a.tmp-123-4" all give 123. In the last two forms
// something must follow the second dash.
std::optional<pid_t> temp_file_writer(std::string_view name)
{
    if (name.ends_with(".tmp")) {
        // "<name>.<pid>-<n>.tmp"
        auto stem = name.substr(0, name.size() - 4);
        auto dash = stem.rfind('-');
        auto dot = dash == std::string_view::npos ? std::string_view::npos : stem.rfind('.', dash);
        if (dot == std::string_view::npos)
            return std::nullopt;
        return pid_of(stem.substr(dot + 1, dash - dot - 1));
    }
    // "<key>.new-<pid>-<n>": a key file being published
    if (auto at = name.rfind(".new-"); at != std::string_view::npos) {
        auto rest = name.substr(at + 5);
        auto dash = rest.find('-');
        if (dash != std::string_view::npos && dash + 1 < rest.size())
            if (auto pid = pid_of(rest.substr(0, dash)))
                return pid;
    }
    // "<name>.tmp-<pid>-<n>"
    auto at = name.rfind(".tmp-");
    if (at == std::string_view::npos)
        return std::nullopt;
    auto rest = name.substr(at + 5);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash + 1 == rest.size())
        return std::nullopt;
    return pid_of(rest.substr(0, dash));
}

void sweep_stale_temp_files(std::filesystem::path const& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    auto const now = std::chrono::system_clock::now();
    while (auto const* entry = ::readdir(dir)) {
        std::string_view const name = entry->d_name;
        auto const writer = temp_file_writer(name);
        // A ".tmp" name without a process id is still considered, but only its age can condemn it.
        if (!writer && !name.ends_with(".tmp"))
            continue;
        struct stat st;
        // Links are not followed, so they fail the regular file test and stay, as do folders.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto const modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
        // Past five minutes a file goes even if its writer still runs; a time in the future gives
        // a negative age and counts as fresh.
        bool const old = now - modified > k_stale_temp_age;
        if (old || (writer && writer_gone(*writer)))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace zv::fs
