/*
 * Runs an installed stack tool on a process and rewrites its output into the thread-and-frame text
 * that analyse_stack_text reads. sample_native_stacks prepares arguments, environment and
 * descriptors, then forks a supervisor, which forks the tool, enforces the time limit and reports
 * through its exit code. The parent polls the supervisor under a longer deadline of its own. Tool
 * output goes through a temporary ".raw" file, which stack_file_text converts once the supervisor
 * is done. When the target is this very process, a pipe holds the supervisor back until tracing
 * has been permitted.
 */
#include <freeze_blackbox/freeze_blackbox.hpp>
#include <freeze_blackbox/native_sampler.hpp>

#include <core/fs.hpp>

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace zv::freeze_blackbox {

namespace {

    namespace fsys = std::filesystem;

    // Exit codes of the supervising child.
    constexpr int k_exit_timeout = 124;
    // The tool died of a signal or could not be waited for. The parent also falls back to it when
    // it gets no normal exit status; the output is still examined then.
    constexpr int k_exit_signalled = 125;
    constexpr int k_exit_no_fork = 126;
    constexpr int k_exit_no_exec = 127;
    // The parent's own bound, past the supervisor's: only a supervisor that itself hangs meets it.
    constexpr std::chrono::milliseconds k_parent_grace { 3000 };

    struct Tool {
        std::string name;
        fsys::path path;
    };

    std::optional<Tool> find_tool(std::optional<std::string> const& search_path)
    {
        std::string path;
        if (search_path)
            path = *search_path;
        else if (char const* env = std::getenv("PATH"))
            path = env;
        // The tool is the outer loop, so preference beats path order: with gdb in /a and eu-stack
        // in /b, "/a:/b" yields /b/eu-stack.
        for (char const* name : { "eu-stack", "gdb" }) {
            std::istringstream dirs(path);
            for (std::string dir; std::getline(dirs, dir, ':');) {
                // Empty and relative entries would depend on the current directory, so they are
                // ignored.
                if (dir.empty() || dir.front() != '/')
                    continue;
                auto candidate = fsys::path(dir) / name;
                struct stat st { };
                // Directories can pass the X_OK test as well, hence the check for a regular file.
                // stat follows links, so a link to an executable is accepted.
                if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                    && ::access(candidate.c_str(), X_OK) == 0)
                    return Tool { name, candidate };
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> tool_arguments(Tool const& tool, uint32_t pid)
    {
        if (tool.name == "eu-stack")
            return { tool.path.string(), "-p", std::to_string(pid) };
        // No init files, no auto-loaded scripts, no symbol downloads: only what is on the disk.
        // Names from the symbol tables only: reading a large binary's debug information outlasts the bound.
        return { tool.path.string(), "-nx", "-batch", "--readnever", "-iex", "set auto-load off", "-iex",
            "set debuginfod enabled off", "-ex", "thread apply all bt", "-p", std::to_string(pid) };
    }

    std::vector<std::string> tool_environment()
    {
        std::vector<std::string> out;
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            // The old LC_ALL is left out because a new one is appended below, which leaves a
            // single entry. The C locale keeps gdb's "Thread" headers untranslated for
            // stack_file_text. Without DEBUGINFOD_URLS, eu-stack has no server to fetch symbols
            // from.
            if (entry.starts_with("DEBUGINFOD_URLS=") || entry.starts_with("LC_ALL="))
                continue;
            out.emplace_back(entry);
        }
        out.emplace_back("LC_ALL=C");
        return out;
    }

    std::vector<char*> c_strings(std::vector<std::string>& items)
    {
        // The pointers refer to the strings' own buffers: items must outlive the result and stay
        // unmodified until execve. The closing null pointer is how execve finds the end.
        std::vector<char*> out;
        for (auto& s : items)
            out.push_back(s.data());
        out.push_back(nullptr);
        return out;
    }

    uint64_t mono_ms()
    {
        // The monotonic clock ignores changes to the wall clock, so deadlines hold. 5 s and
        // 250'000'000 ns give 5250.
        timespec ts {};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
    }

    void nap_ms(long ms)
    {
        // tv_nsec must stay below one second, so ms has to be under 1000; the callers pass 20.
        timespec ts { 0, ms * 1'000'000 };
        ::nanosleep(&ts, nullptr);
    }

    // The supervising child: runs the tool and holds its deadline. It is a process of its own
    // because the tool may stop this whole process (its own sample), timers included. Only
    // async-signal-safe calls from here on: the parent has other threads.
    [[noreturn]] void supervise(int go_fd, int null_fd, int out_fd, char const* tool, char* const* argv,
        char* const* envp, uint32_t target, uint64_t limit_ms, uint64_t max_bytes)
    {
        ::setpgid(0, 0);
        // The app's other descriptors stay with the app: a pipe it waits on must not outlive it here.
        int keep[3] = { go_fd, null_fd, out_fd };
        // Sorts the three descriptors in place without a library call. The gaps below are closed
        // in ascending order, and an unsorted list would close one that is still needed.
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j)
                if (keep[j] < keep[i]) {
                    int t = keep[i];
                    keep[i] = keep[j];
                    keep[j] = t;
                }
        // For 5, 7 and 9 this closes 3 to 4, then 6, then 8, then 10 and up. An absent go_fd is
        // -1, sorts first and is skipped, as is any descriptor below 3.
        unsigned next = 3;
        for (int fd : keep) {
            if (fd < static_cast<int>(next))
                continue;
            if (static_cast<unsigned>(fd) > next)
                ::close_range(next, static_cast<unsigned>(fd) - 1, 0);
            next = static_cast<unsigned>(fd) + 1;
        }
        ::close_range(next, ~0U, 0);
        // Waits for the parent's byte. This process's copy of the write end was closed above, so
        // if the parent goes away the read returns 0 and the wait ends.
        if (go_fd >= 0) {
            char c = 0;
            while (::read(go_fd, &c, 1) < 0 && errno == EINTR) { }
            ::close(go_fd);
        }
        pid_t child = ::fork();
        if (child < 0)
            ::_exit(k_exit_no_fork);
        if (child == 0) {
            sigset_t none;
            // The signal mask survives execve, so signals blocked in the forking thread would stay
            // blocked in the tool.
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // An ignored signal stays ignored across execve, so SIGPIPE is put back to its default
            // for the tool.
            struct sigaction dfl { };
            dfl.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &dfl, nullptr);
            // Past the size bound writes fail instead of killing the tool mid-attach.
            struct sigaction ign { };
            ign.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ign, nullptr);
            // Soft and hard limit are equal, so the tool cannot raise it again without privilege.
            // It applies per file written.
            rlimit size { max_bytes, max_bytes };
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::dup2(null_fd, 0);
            ::dup2(out_fd, 1);
            ::dup2(out_fd, 2);
            ::close_range(3, ~0U, 0);
            ::execve(tool, argv, envp);
            ::_exit(k_exit_no_exec);
        }
        // Counted from after the go byte, so time spent waiting for permission does not shorten
        // the sample.
        auto deadline = mono_ms() + limit_ms;
        int status = 0;
        for (;;) {
            // Polls instead of blocking, because the same loop has to watch the deadline.
            auto r = ::waitpid(child, &status, WNOHANG);
            if (r == child)
                break;
            if (r < 0 && errno != EINTR)
                ::_exit(k_exit_signalled);
            if (mono_ms() >= deadline) {
                ::kill(child, SIGKILL);
                // SIGKILL cannot be ignored, so a blocking wait is enough. Reaping comes before
                // SIGCONT so that the tool is no longer attached when the target is resumed.
                while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
                // A tool killed mid-attach can leave a stop pending on its target.
                ::kill(static_cast<pid_t>(target), SIGCONT);
                ::_exit(k_exit_timeout);
            }
            nap_ms(20);
        }
        if (WIFEXITED(status))
            ::_exit(WEXITSTATUS(status) < k_exit_timeout ? WEXITSTATUS(status) : k_exit_timeout - 1);
        ::_exit(k_exit_signalled);
    }

    std::string last_line(std::string const& text)
    {
        std::istringstream in(text);
        std::string last;
        // Keeps the last line that is not blank, used to explain an output without stacks.
        for (std::string line; std::getline(in, line);)
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                last = line;
        if (last.size() > 200)
            last = last.substr(0, 200) + "…";
        return last;
    }

    std::optional<uint64_t> number_after(std::string_view line, std::string_view marker)
    {
        auto at = line.find(marker);
        if (at == std::string_view::npos)
            return std::nullopt;
        at += marker.size();
        uint64_t n = 0;
        size_t digits = 0;
        // At most 12 digits are read, so n stays below 10^12 and cannot overflow. "TID 4242:" with
        // marker "TID " gives 4242; no digit after the marker gives nullopt.
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 12) {
            n = n * 10 + static_cast<uint64_t>(line[at++] - '0');
            ++digits;
        }
        return digits ? std::optional(n) : std::nullopt;
    }

    std::string thread_name(std::optional<fsys::path> const& task_dir, uint64_t tid, std::string_view line)
    {
        // gdb quotes the name in its header; eu-stack does not name threads, the kernel does.
        auto open = line.find(" \"");
        auto close = line.rfind('"');
        // For a header ending in (LWP 4242) "pool 1", the text between the first opening and the
        // last quote is pool 1. With a single quote, close equals open + 1 and the kernel's name
        // is tried instead.
        if (open != std::string_view::npos && close > open + 1)
            return std::string(line.substr(open + 2, close - open - 2));
        if (task_dir) {
            if (auto comm = fs::read_file(*task_dir / std::to_string(tid) / "comm")) {
                auto name = *comm;
                // The kernel ends comm with a newline, which would otherwise split the header
                // line.
                while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                    name.pop_back();
                return name;
            }
        }
        return {};
    }

} // namespace

std::string stack_file_text(std::string const& tool_output, std::optional<fsys::path> const& task_dir)
{
    std::istringstream in(tool_output);
    std::string out;
    // Set by the first header and not reset: frames before it belong to no thread and are dropped.
    bool in_thread = false;
    for (std::string line; std::getline(in, line);) {
        std::string_view view(line);
        std::optional<uint64_t> tid;
        if (view.starts_with("TID "))
            tid = number_after(view, "TID ");
        else if (view.starts_with("Thread ") && view.find("(LWP ") != std::string_view::npos)
            tid = number_after(view, "(LWP ");
        // Both tools' headers become the form is_thread_header accepts: "TID 4242:" turns into "
        // 1 Thread_4242", followed by the name if there is one.
        if (tid) {
            auto name = thread_name(task_dir, *tid, view);
            out += fmt::format("  1 Thread_{}{}{}\n", *tid, name.empty() ? "" : " ", name);
            in_thread = true;
            continue;
        }
        auto start = view.find_first_not_of(" \t");
        // Frame lines start with "#" in both formats. Everything else, such as gdb's attach
        // messages, is left out.
        if (in_thread && start != std::string_view::npos && view[start] == '#')
            out += fmt::format("    {}\n", view.substr(start));
    }
    return out;
}

std::optional<std::string> sample_native_stacks(
    [[maybe_unused]] std::string const& label, fsys::path const& file, uint32_t pid, SamplerOptions const& options)
{
    auto tool = find_tool(options.search_path);
    if (!tool)
        return std::string(k_no_native_stack);
    auto raw = fsys::path(file.string() + ".raw");
    // Removes the raw file on every return below. The forked child leaves through _exit, which
    // runs no destructors, so the file is not deleted while the tool writes to it.
    struct RemoveRaw {
        fsys::path path;
        ~RemoveRaw()
        {
            std::error_code ec;
            fsys::remove(path, ec);
        }
    } remove_raw { raw };

    // These vectors are filled before the fork because allocating in the child could block on a
    // lock another thread held. args and env own the strings that argv and envp point to.
    auto args = tool_arguments(*tool, pid);
    auto env = tool_environment();
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    // Close-on-exec keeps these descriptors out of programs that other threads may start
    // meanwhile. The tool gets copies through dup2, which do not carry the flag.
    int out_fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Stays at -1 for another process; supervise then skips the wait.
    int go[2] = { -1, -1 };
    bool own = pid == static_cast<uint32_t>(::getpid());
    if (out_fd < 0 || null_fd < 0 || (own && ::pipe2(go, O_CLOEXEC) != 0)) {
        // Built before the descriptors are closed, since close may overwrite errno.
        auto error = fmt::format("{}: {}", tool->name, std::strerror(errno));
        for (int fd : { out_fd, null_fd, go[0], go[1] })
            if (fd >= 0)
                ::close(fd);
        return error;
    }
    auto limit_ms = static_cast<uint64_t>(options.limit.count());
    pid_t supervisor = ::fork();
    if (supervisor == 0)
        supervise(
            go[0], null_fd, out_fd, tool->path.c_str(), argv.data(), envp.data(), pid, limit_ms, options.max_bytes);
    ::close(out_fd);
    ::close(null_fd);
    if (go[0] >= 0)
        ::close(go[0]);
    if (supervisor < 0) {
        if (go[1] >= 0)
            ::close(go[1]);
        return fmt::format("{}: fork: {}", tool->name, std::strerror(errno));
    }
    if (own) {
        // Where only ancestors may trace, let the supervisor's tool trace us for this sample only.
        ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(supervisor), 0, 0, 0);
        // Sent after prctl: an earlier byte could let the tool attach before it is permitted. The
        // permission names the supervisor and covers its descendants, the tool among them.
        char c = 1;
        (void)!::write(go[1], &c, 1);
        ::close(go[1]);
    }
    int status = 0;
    bool reaped = false;
    // With the default limit of 10000 ms the parent gives up at 13000 ms.
    auto deadline = mono_ms() + limit_ms + static_cast<uint64_t>(k_parent_grace.count());
    for (;;) {
        auto r = ::waitpid(supervisor, &status, WNOHANG);
        if (r == supervisor) {
            reaped = true;
            break;
        }
        // If the supervisor cannot be waited for, reaped stays false and the code becomes
        // k_exit_signalled.
        if (r < 0 && errno != EINTR)
            break;
        // The negative pid reaches the supervisor's process group, and so the tool; the second
        // kill covers a supervisor that has not yet made its own group.
        if (mono_ms() >= deadline) {
            ::kill(-supervisor, SIGKILL);
            ::kill(supervisor, SIGKILL);
            ::waitpid(supervisor, &status, 0);
            ::kill(static_cast<pid_t>(pid), SIGCONT);
            // A wait status keeps the exit code in its second byte, so this reads as a normal exit
            // with 124 and takes the timeout branch.
            status = k_exit_timeout << 8;
            reaped = true;
            break;
        }
        nap_ms(20);
    }
    // Withdraws the permission given above on every way out of the loop.
    if (own)
        ::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    int code = reaped && WIFEXITED(status) ? WEXITSTATUS(status) : k_exit_signalled;
    if (code == k_exit_timeout)
        return fmt::format("sample timeout après {} ms ({})", limit_ms, tool->name);
    if (code == k_exit_no_fork || code == k_exit_no_exec)
        return fmt::format("{}: lancement impossible", tool->name);
    // Other nonzero codes do not end the sample: a tool that failed late may have printed usable
    // stacks. An unreadable raw file counts as empty output.
    auto output = fs::read_file(raw).value_or(std::string {});
    if (output.size() > options.max_bytes)
        output.resize(options.max_bytes);
    auto text = stack_file_text(output, fsys::path("/proc") / std::to_string(pid) / "task");
    // No thread header was recognised, so the code and the tool's last words become the error.
    if (text.empty())
        return fmt::format("{} sans pile (code {}): {}", tool->name, code, last_line(output));
    if (auto written = fs::atomic_write(file, text); !written)
        return fmt::format("{}: {}", file.filename().string(), written.error().message);
    // No text means success; the caller treats any string as a failure.
    return std::nullopt;
}

} // namespace zv::freeze_blackbox
