#include <tools/shell/process.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zv::tools {

namespace {

    int pidfd_open(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

    int pidfd_send_signal(int pidfd, int sig)
    {
        return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
    }

    void close_fd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    std::vector<std::string> child_environment(ChildSpec const& spec)
    {
        std::map<std::string, std::string> vars;
        std::vector<std::string> order;
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            if (eq == std::string_view::npos)
                continue;
            std::string name(entry.substr(0, eq));
            if (std::find(spec.env_remove.begin(), spec.env_remove.end(), name) != spec.env_remove.end())
                continue;
            if (vars.emplace(name, std::string(entry.substr(eq + 1))).second)
                order.push_back(name);
        }
        for (auto const& [name, value] : spec.env) {
            if (vars.insert_or_assign(name, value).second)
                order.push_back(name);
        }
        std::vector<std::string> out;
        out.reserve(order.size());
        for (auto const& name : order)
            out.push_back(name + "=" + vars[name]);
        return out;
    }

    // Parent pid of a process, read from /proc/<pid>/stat (the field after the parenthesised name).
    std::optional<int> parent_of(int pid)
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0)
            return std::nullopt;
        buf[n] = 0;
        char* close_paren = std::strrchr(buf, ')');
        if (!close_paren)
            return std::nullopt;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(close_paren + 1, " %c %d", &state, &ppid) != 2)
            return std::nullopt;
        return ppid;
    }

    // Every started child not yet reaped, with its own pidfd, so the application can end them all
    // when it stops. An entry leaves before its reap, while its pid still cannot be reused.
    std::mutex g_live_mutex;
    std::map<int, int> g_live_children;

    void track_child(int pid, int pidfd)
    {
        int copy = pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0) : -1;
        std::lock_guard lock(g_live_mutex);
        g_live_children[pid] = copy;
    }

    void untrack_child(int pid)
    {
        std::lock_guard lock(g_live_mutex);
        auto it = g_live_children.find(pid);
        if (it == g_live_children.end())
            return;
        if (it->second >= 0)
            ::close(it->second);
        g_live_children.erase(it);
    }

    std::multimap<int, int> children_by_parent()
    {
        std::multimap<int, int> tree;
        DIR* dir = ::opendir("/proc");
        if (!dir)
            return tree;
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            if (!end || *end || pid <= 0)
                continue;
            if (auto ppid = parent_of(static_cast<int>(pid)))
                tree.emplace(*ppid, static_cast<int>(pid));
        }
        ::closedir(dir);
        return tree;
    }

} // namespace

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_pidfd(std::exchange(other.m_pidfd, -1))
    , m_stdout(std::exchange(other.m_stdout, -1))
    , m_stderr(std::exchange(other.m_stderr, -1))
    , m_reaped(std::exchange(other.m_reaped, true))
    , m_code(other.m_code)
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        this->~Child();
        new (this) Child(std::move(other));
    }
    return *this;
}

Child::~Child()
{
    if (m_pid > 0 && !m_reaped) {
        kill_process_tree(*this);
        (void)wait();
    }
    close_fd(m_stdout);
    close_fd(m_stderr);
    close_fd(m_pidfd);
}

void Child::close_stdout() { close_fd(m_stdout); }
void Child::close_stderr() { close_fd(m_stderr); }

std::optional<int> Child::try_wait()
{
    if (m_code || m_reaped)
        return m_code;
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != m_pid)
        return std::nullopt;
    if (info.si_code == CLD_EXITED)
        m_code = info.si_status;
    else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
        m_code = 128 + info.si_status;
    else
        m_code = -1;
    return m_code;
}

Result<int> Child::wait()
{
    if (m_reaped) {
        if (m_code)
            return *m_code;
        return make_error("No child processes (os error 10)");
    }
    untrack_child(m_pid);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(m_pid, &status, 0);
        if (r == m_pid)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        int err = errno;
        m_reaped = true;
        return make_error(fmt::format("{} (os error {})", std::strerror(err), err));
    }
    m_reaped = true;
    m_code = exit_code_from_status(status);
    return *m_code;
}

int exit_code_from_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

Result<Child> spawn_child(ChildSpec const& spec)
{
    int out_pipe[2] = { -1, -1 };
    int err_pipe[2] = { -1, -1 };
    auto fail = [&](int err) {
        for (int fd : { out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1] })
            if (fd >= 0)
                ::close(fd);
        return make_error(fmt::format("{} (os error {})", std::strerror(err), err));
    };
    if (spec.stdout_pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0)
        return fail(errno);
    if (spec.stderr_pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return fail(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (spec.stdout_pipe)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (spec.stderr_pipe)
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string cwd = spec.cwd.string();
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_text;
    argv_text.push_back(spec.program);
    argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_text = child_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    bool search = spec.program.find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data())
                    : posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return fail(rc);

    Child child;
    child.m_pid = pid;
    // The child is not reaped yet, so its pid cannot be reused before the pidfd pins it.
    child.m_pidfd = pidfd_open(pid);
    track_child(pid, child.m_pidfd);
    if (spec.stdout_pipe) {
        ::close(out_pipe[1]);
        child.m_stdout = out_pipe[0];
    }
    if (spec.stderr_pipe) {
        ::close(err_pipe[1]);
        child.m_stderr = err_pipe[0];
    }
    return child;
}

namespace {

    // `pid` is an unreaped child of this process (so its pid and group id are still its own).
    void kill_tree(int pid, int pidfd)
    {
        // Pin and stop every descendant while the tree still hangs together; a stopped process
        // cannot fork any more. A few rounds catch children forked during the walk.
        std::vector<int> pinned;
        std::set<int> seen;
        for (int round = 0; round < 3; ++round) {
            auto tree = children_by_parent();
            std::vector<int> frontier { pid };
            bool found_new = false;
            while (!frontier.empty()) {
                int parent = frontier.back();
                frontier.pop_back();
                auto [lo, hi] = tree.equal_range(parent);
                for (auto it = lo; it != hi; ++it) {
                    int descendant = it->second;
                    frontier.push_back(descendant);
                    if (seen.contains(descendant))
                        continue;
                    int fd = pidfd_open(descendant);
                    if (fd < 0)
                        continue;
                    // The pid may have been recycled between the walk and the pin.
                    if (parent_of(descendant) != parent) {
                        ::close(fd);
                        continue;
                    }
                    seen.insert(descendant);
                    pidfd_send_signal(fd, SIGSTOP);
                    pinned.push_back(fd);
                    found_new = true;
                }
            }
            if (!found_new)
                break;
        }
        if (pidfd >= 0)
            pidfd_send_signal(pidfd, SIGKILL);
        // The session leader's pid is its group id; it stays ours while the child is unreaped.
        ::kill(-pid, SIGKILL);
        for (int fd : pinned) {
            pidfd_send_signal(fd, SIGKILL);
            ::close(fd);
        }
    }

} // namespace

void kill_process_tree(Child const& child)
{
    if (child.pid() > 0 && !child.reaped())
        kill_tree(child.pid(), child.pidfd());
}

void end_all_child_trees()
{
    std::lock_guard lock(g_live_mutex);
    for (auto const& [pid, pidfd] : g_live_children)
        kill_tree(pid, pidfd);
}

std::variant<PipesTimedOut, PipesDone> read_child_pipes(Child& child, std::chrono::steady_clock::time_point deadline)
{
    PipesDone done { {}, {}, make_error("") };
    done.out.reserve(8192);
    done.err.reserve(8192);
    std::optional<int> exit;
    char buf[4096];
    for (;;) {
        bool out_open = child.stdout_fd() >= 0;
        bool err_open = child.stderr_fd() >= 0;
        if (!out_open && !err_open && exit)
            break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return PipesTimedOut {};
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, pid_i = -1;
        if (out_open) {
            out_i = n;
            fds[n++] = { child.stdout_fd(), POLLIN, 0 };
        }
        if (err_open) {
            err_i = n;
            fds[n++] = { child.stderr_fd(), POLLIN, 0 };
        }
        if (!exit && child.pidfd() >= 0) {
            pid_i = n;
            fds[n++] = { child.pidfd(), POLLIN, 0 };
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        int timeout = static_cast<int>(std::min<long long>(left + 1, 1000));
        if (!exit && child.pidfd() < 0)
            timeout = std::min(timeout, 50);
        int r = ::poll(fds, n, timeout);
        if (r < 0 && errno != EINTR)
            return PipesTimedOut {};
        if (r <= 0) {
            if (!exit)
                exit = child.try_wait();
            continue;
        }
        auto drain = [&](int index, std::string& into, bool is_out) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = ::read(fds[index].fd, buf, sizeof buf);
            if (got > 0)
                into.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                is_out ? child.close_stdout() : child.close_stderr();
        };
        drain(out_i, done.out, true);
        drain(err_i, done.err, false);
        if (pid_i >= 0 && (fds[pid_i].revents & POLLIN))
            exit = child.try_wait();
    }
    done.exit = child.wait();
    return done;
}

} // namespace zv::tools
