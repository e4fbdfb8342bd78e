/*
 * Starts child processes, talks to them over pipes and waits for them to end, using posix_spawn,
 * waitpid and pidfds. A piped child is handed over as a pid and two owned descriptors: the caller
 * writes with write_all, reads through LineReader, and must finish with wait_child or
 * kill_and_wait, since closing the descriptors does not reap the process. The last functions tell
 * a process its own path and arguments.
 */
#include <recovery/child_process.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zv::recovery {

namespace {

constexpr size_t k_read_buffer = 8192;

std::vector<char*> make_argv(std::filesystem::path const& executable, std::vector<std::string> const& args, std::string& program)
{
    // The array borrows its pointers from program and args, so both must stay alive and unchanged
    // until posix_spawn returns. The closing null marks its end.
    program = executable.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::string errno_text(char const* what, int error)
{
    return fmt::format("{}: {}", what, std::strerror(error));
}

// Frees the spawn attributes and file actions on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // The child starts with default signal handling and no blocked signals.
    void reset_signals()
    {
        // Blocked and ignored signals survive exec, so without this the child would inherit ours.
        // The two sets count only when the matching SETSIGMASK and SETSIGDEF flags are set, as
        // both spawn functions do.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
    }
};

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Without this test, moving an Fd onto itself would close the descriptor it should keep.
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void Fd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result<PipedChild> spawn_piped(std::filesystem::path const& executable, std::vector<std::string> const& args)
{
    int in[2], out[2];
    // Close-on-exec keeps our pipe ends out of the child: holding a copy of its own input's
    // writing end, it would never see end of input. The dup2 copies on 0 and 1 do not carry the
    // flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return make_error(errno_text("pipe", errno));
    Fd in_read(in[0]), in_write(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
        return make_error(errno_text("pipe", errno));
    Fd out_read(out[0]), out_write(out[1]);

    SpawnSetup setup;
    setup.reset_signals();
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&setup.attributes, flags);
    posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program;
    auto argv = make_argv(executable, args, program);
    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (error != 0)
        return make_error(errno_text("spawn", error));
    // The child's two pipe ends close when this function returns; otherwise our own copy of its
    // output end would hold back end of file after it exits.
    PipedChild child;
    child.pid = pid;
    child.stdin_fd = std::move(in_write);
    child.stdout_fd = std::move(out_read);
    return child;
}

Result<void> spawn_detached(std::filesystem::path const& executable, std::vector<std::string> const& args)
{
    SpawnSetup setup;
    setup.reset_signals();
    // In a session of its own the child has no controlling terminal, so our terminal's hang-up or
    // Ctrl+C does not reach it.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.attributes, flags);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program;
    auto argv = make_argv(executable, args, program);
    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0)
        return make_error(errno_text("spawn", error));
    return {};
}

void kill_and_wait(pid_t pid)
{
    // kill would take 0 as our own process group and -1, the pid of an unfilled PipedChild, as
    // every process we may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    wait_child(pid);
}

void wait_child(pid_t pid)
{
    if (pid <= 0)
        return;
    int status = 0;
    // Just an interruption repeats the wait; another error, such as a child already reaped, ends
    // it. The exit status is dropped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool write_all(int fd, std::string_view text)
{
    // A reader that went away must give an error here, not end our process with SIGPIPE.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    bool ok = true;
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (errno == EPIPE) {
                // The blocked SIGPIPE is now pending on this thread. It is consumed here, with no
                // waiting, because restoring the old mask would otherwise deliver it.
                timespec zero {};
                sigtimedwait(&pipe_signal, nullptr, &zero);
            }
            ok = false;
            break;
        }
        // A pipe may take part of the text: if 4 of 10 bytes went out, the next round writes the
        // other 6.
        text.remove_prefix(static_cast<size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

Result<std::optional<std::string>> LineReader::read_line()
{
    for (;;) {
        // Buffered lines are served before the next read, which could block. From "ab\r\ncd" the
        // calls return "ab", then "cd" once input ends, then nothing.
        if (auto newline = m_pending.find('\n'); newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            if (line.ends_with('\r'))
                line.pop_back();
            return line;
        }
        if (m_eof) {
            if (m_pending.empty())
                return std::optional<std::string> {};
            return std::optional<std::string> { std::exchange(m_pending, {}) };
        }
        char buffer[k_read_buffer];
        ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return make_error(errno_text("read", errno));
        if (n == 0)
            m_eof = true;
        else
            m_pending.append(buffer, static_cast<size_t>(n));
    }
}

Result<Fd> open_process(pid_t pid)
{
    if (pid <= 0)
        return make_error("invalid process id");
    // The descriptor stays tied to this process even if its number is reused later.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return make_error(errno_text("pidfd_open", errno));
    return Fd(fd);
}

uint32_t wait_process(Fd const& process, int timeout_ms)
{
    // A pidfd becomes readable when its process ends. A negative timeout waits without limit.
    pollfd entry { process.get(), POLLIN, 0 };
    for (;;) {
        int n = ::poll(&entry, 1, timeout_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 0xFFFFFFFFu;
        return n == 0 ? 258u : 0u;
    }
}

Result<std::filesystem::path> current_executable()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return make_error(fmt::format("current executable: {}", ec.message()));
    return path;
}

std::vector<std::string> own_arguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    // Arguments are separated by null bytes: "app\0--x\0" gives "app" and "--x", and the first is
    // then erased. Empty arguments are kept.
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    if (!args.empty())
        args.erase(args.begin());
    return args;
}

std::string trim(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace zv::recovery
