/*
 * Gives the process one private temporary folder and, in it, owner-only files that hold a
 * command's processor time or working directory. The folder is made at the first request, after
 * those of dead processes are swept away, and every capture file is created through it. A capture
 * is read once, since reading deletes it. Removing the folder does not close the door: the next
 * request makes a new one.
 */
#include <tools/shell/bash_command.hpp>
#include <tools/shell/run_folder.hpp>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

namespace zv::tools {

namespace {

    std::atomic<uint64_t> g_capture_counter { 0 };

    Error os_error(std::string_view what)
    {
        // Copied first, because the calls that build the message may change errno.
        int err = errno;
        return Error { fmt::format("{}: {} (os error {})", what, std::strerror(err), err) };
    }

    // The first variable naming an existing directory wins; an unset, empty or stale one is passed
    // over.
    std::filesystem::path base_temp_folder()
    {
        for (char const* name : { "XDG_RUNTIME_DIR", "TMPDIR" }) {
            char const* value = std::getenv(name);
            std::error_code ec;
            if (value && *value && std::filesystem::is_directory(value, ec))
                return value;
        }
        return "/tmp";
    }

    // Folders of earlier runs whose process is gone: named "zv-run-<pid>-…", owned by this user.
    void sweep_abandoned_run_folders(std::filesystem::path const& base)
    {
        std::error_code ec;
        for (auto const& entry : std::filesystem::directory_iterator(base, ec)) {
            auto name = entry.path().filename().string();
            if (!name.starts_with("zv-run-"))
                continue;
            char* end = nullptr;
            // "zv-run-4321-ab12CD" gives 4321 and must stop at the "-"; names without a positive
            // number there are left alone.
            long pid = std::strtol(name.c_str() + 7, &end, 10);
            if (pid <= 0 || !end || *end != '-' || pid == ::getpid())
                continue;
            // Signal 0 only asks whether the process exists. Success, or a refusal for lack of
            // rights, means it does, so ESRCH alone lets the folder go.
            if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
                continue;
            struct stat st { };
            // lstat does not follow links, so a symbolic link bearing such a name is not taken for
            // a folder.
            if (::lstat(entry.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
                std::filesystem::remove_all(entry.path(), ec);
        }
    }

    Result<std::filesystem::path> create_run_folder()
    {
        auto base = base_temp_folder();
        sweep_abandoned_run_folders(base);
        // mkdtemp replaces the X's in place, so templ holds the real name afterwards.
        std::string templ = (base / fmt::format("zv-run-{}-XXXXXX", ::getpid())).string();
        if (!::mkdtemp(templ.data()))
            return std::unexpected(os_error("mkdtemp " + templ));
        struct stat st { };
        if (::lstat(templ.c_str(), &st) != 0)
            return std::unexpected(os_error("lstat " + templ));
        // No right may be left to group or others: 0700 passes, 0750 leaves 050 and is refused.
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
            return make_error("per-run folder " + templ + " is not private");
        return std::filesystem::path(templ);
    }

    // ok is true only when the file was opened and read to its end; after a read error the text
    // may be partial. The name is unlinked in every case, and a symbolic link is not followed but
    // removed itself.
    std::string read_and_delete(std::filesystem::path const& path, bool& ok)
    {
        std::string text;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        ok = fd >= 0;
        if (fd >= 0) {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                text.append(buf, static_cast<size_t>(n));
            if (n < 0)
                ok = false;
            ::close(fd);
        }
        ::unlink(path.c_str());
        return text;
    }

} // namespace

namespace {

    std::mutex g_folder_mutex;
    // Empty until the first request, then the outcome of the last attempt. A stored error is
    // returned again without a new try; only a vanished folder is remade.
    std::optional<Result<std::filesystem::path>> g_folder;

} // namespace

Result<std::filesystem::path> run_folder()
{
    std::lock_guard lock(g_folder_mutex);
    // Made again when it went away (removed at a stop, or by a cleaner of temporary folders).
    struct stat st { };
    if (!g_folder || (*g_folder && ::lstat((*g_folder)->c_str(), &st) != 0))
        g_folder = create_run_folder();
    return *g_folder;
}

void remove_run_folder()
{
    std::optional<std::filesystem::path> folder;
    {
        std::lock_guard lock(g_folder_mutex);
        // The path is copied under the lock and the deletion runs without it, so run_folder()
        // callers do not wait for the disk.
        if (g_folder && *g_folder)
            folder = **g_folder;
    }
    // A process that never made one has nothing to remove, and makes none for that.
    if (folder) {
        // A job ending at the same moment removes its own folder inside, which can stop one pass.
        std::error_code ec;
        for (int pass = 0; pass < 5 && std::filesystem::exists(*folder, ec); ++pass)
            std::filesystem::remove_all(*folder, ec);
    }
}

Result<std::filesystem::path> create_private_file(std::filesystem::path const& folder, std::string const& name)
{
    auto path = folder / name;
    // O_EXCL makes an existing name fail instead of being reused, which make_job_cpu_capture_path
    // relies on to notice a clash.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(os_error("open " + path.string()));
    ::close(fd);
    return path;
}

// Dropping "/" and "." keeps the result a single name inside the folder. Different ids can end up
// equal ("job:1" and "job1" both give "job1"), and an id with no allowed character gives an empty
// text.
std::string file_safe_id(std::string_view id)
{
    std::string out;
    for (char c : id) {
        if (out.size() == 64)
            break;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (ok)
            out.push_back(c);
    }
    return out;
}

// Atomic, so numbers stay distinct across threads without the folder's mutex.
uint64_t next_capture_number() { return g_capture_counter.fetch_add(1); }

static Result<std::filesystem::path> make_capture(char const* kind)
{
    auto folder = TRY(run_folder());
    return create_private_file(folder, fmt::format("ke-{}-{}-{}", kind, ::getpid(), next_capture_number()));
}

Result<std::filesystem::path> make_cpu_capture_path() { return make_capture("cpu"); }
Result<std::filesystem::path> make_cwd_capture_path() { return make_capture("cwd"); }

Result<std::filesystem::path> make_job_cpu_capture_path(std::string_view id)
{
    auto folder = TRY(run_folder());
    auto base = fmt::format("ke-cpu-{}-{}", ::getpid(), file_safe_id(id));
    // The plain name is tried first. For id "j7" in process 4321 that is "ke-cpu-4321-j7", and
    // after a failure "ke-cpu-4321-j7-3" if 3 is the next number.
    auto first = create_private_file(folder, base);
    if (first)
        return first;
    // An id reduced to the same text as another job's, or reused after a replaced job.
    return create_private_file(folder, fmt::format("{}-{}", base, next_capture_number()));
}

// Adds the last two numbers, taken as seconds: "real 1.20 user 0.50 sys 0.25" gives 750 ms. Words
// between them are skipped, and fewer than two numbers give no sample.
std::optional<CpuSample> parse_cpu_capture(std::string_view text, std::string const& label)
{
    std::vector<double> numbers;
    std::istringstream in { std::string(text) };
    std::string piece;
    while (in >> piece) {
        char* end = nullptr;
        errno = 0;
        double v = std::strtod(piece.c_str(), &end);
        // The whole piece must be a number in range: "0.5s" is skipped.
        if (end && *end == 0 && errno == 0 && !piece.empty())
            numbers.push_back(v);
    }
    if (numbers.size() < 2)
        return std::nullopt;
    double ms = (numbers[numbers.size() - 2] + numbers.back()) * 1000.0;
    // strtod also accepts "nan" and "inf", which are stopped here.
    if (!std::isfinite(ms) || ms < 0)
        return std::nullopt;
    return CpuSample { label, ms, { "subprocess:" + label } };
}

std::optional<CpuSample> read_cpu_capture(std::filesystem::path const& path, std::string const& label)
{
    bool ok = false;
    auto text = read_and_delete(path, ok);
    if (!ok)
        return std::nullopt;
    return parse_cpu_capture(text, label);
}

// Only the ends are trimmed, so a folder name with spaces inside survives. An unreadable or blank
// capture gives nullopt.
std::optional<std::string> read_cwd_capture(std::filesystem::path const& path, std::filesystem::path const& project)
{
    bool ok = false;
    auto text = read_and_delete(path, ok);
    auto first = text.find_first_not_of(" \t\r\n");
    if (!ok || first == std::string::npos)
        return std::nullopt;
    auto last = text.find_last_not_of(" \t\r\n");
    return resolve_msys_cwd(project, text.substr(first, last - first + 1)).string();
}

} // namespace zv::tools
