#include "helper_process.hpp"

#include <core/utf8.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zv::stt_adapter {

namespace {

constexpr size_t k_read_buffer = 8192;
constexpr size_t k_kept_stderr_lines = 8;
constexpr size_t k_kept_stderr_line_bytes = 400;
constexpr auto k_end_grace = std::chrono::milliseconds(1500);
constexpr auto k_end_poll = std::chrono::milliseconds(25);

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads the helper's error output to its end so that it can never block on a full pipe; only
// the last few lines are kept, for the debug log.
void drain_stderr(int fd, std::string slot)
{
    std::thread([fd, slot = std::move(slot)] {
        std::deque<std::string> last;
        std::string line;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    if (line.size() < k_kept_stderr_line_bytes)
                        line.push_back(buffer[i]);
                    continue;
                }
                last.push_back(std::move(line));
                line.clear();
                if (last.size() > k_kept_stderr_lines)
                    last.pop_front();
            }
        }
        ::close(fd);
        if (!line.empty())
            last.push_back(std::move(line));
        for (auto const& kept : last)
            spdlog::debug("[stt-local] helper '{}' stderr: {}", slot, utf8_lossy(kept));
    }).detach();
}

} // namespace

Result<HelperProcess> HelperProcess::spawn(int program_fd, std::filesystem::path const& path, std::string_view slot)
{
    // Started as /proc/self/fd/3 of the child: the judged file itself, a script's interpreter
    // included (it reads the script from that descriptor, left open for it).
    constexpr int k_program_fd = 3;
    int in_pipe[2] = { -1, -1 };
    int out_pipe[2] = { -1, -1 };
    int err_pipe[2] = { -1, -1 };
    auto fail = [&](int err) {
        for (int* fd : { &in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1] })
            close_fd(*fd);
        return make_error(fmt::format("spawn {}: {}", path.string(), os_error_text(err)));
    };
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return fail(errno);
    // Above the numbers the actions write, so that no earlier one replaces it.
    int program = ::fcntl(program_fd, F_DUPFD_CLOEXEC, 10);
    if (program < 0)
        return fail(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_adddup2(&actions, program, k_program_fd);
    posix_spawn_file_actions_addclosefrom_np(&actions, k_program_fd + 1);
    // Its own process group, so that an unload ends whatever the helper started as well.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string name = path.string();
    char* argv[] = { name.data(), nullptr };
    auto started = "/proc/self/fd/" + std::to_string(k_program_fd);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, started.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(program);
    if (rc != 0)
        return fail(rc);

    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    HelperProcess helper;
    helper.m_pid = pid;
    helper.m_stdin = in_pipe[1];
    helper.m_stdout = out_pipe[0];
    drain_stderr(err_pipe[0], std::string(slot));
    return helper;
}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_stdin(std::exchange(other.m_stdin, -1))
    , m_stdout(std::exchange(other.m_stdout, -1))
    , m_exited(other.m_exited)
    , m_pending(std::move(other.m_pending))
    , m_eof(other.m_eof)
{
}

HelperProcess::~HelperProcess() { close_pipes(); }

void HelperProcess::close_pipes()
{
    close_fd(m_stdin);
    close_fd(m_stdout);
}

bool HelperProcess::has_exited()
{
    if (m_exited || m_pid <= 0)
        return true;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid)
        m_exited = true;
    return m_exited;
}

Result<void> HelperProcess::write_all(std::string_view text)
{
    // A helper that went away must give an error here, not end the application with SIGPIPE.
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    int err = 0;
    while (!text.empty()) {
        ssize_t n = ::write(m_stdin, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            if (err == EPIPE) {
                timespec zero {};
                sigtimedwait(&pipe_signal, nullptr, &zero);
            }
            break;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0)
        return make_error(os_error_text(err));
    return {};
}

Result<std::optional<std::string>> HelperProcess::read_line()
{
    for (;;) {
        if (auto newline = m_pending.find('\n'); newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            if (!is_valid_utf8(line))
                return make_error("stream did not contain valid UTF-8");
            return line;
        }
        if (m_eof) {
            if (m_pending.empty())
                return std::optional<std::string> {};
            std::string line = std::move(m_pending);
            m_pending.clear();
            if (!is_valid_utf8(line))
                return make_error("stream did not contain valid UTF-8");
            return line;
        }
        char buffer[k_read_buffer];
        ssize_t n = ::read(m_stdout, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return make_error(os_error_text(errno));
        if (n == 0)
            m_eof = true;
        else
            m_pending.append(buffer, static_cast<size_t>(n));
    }
}

void HelperProcess::end()
{
    close_pipes();
    auto deadline = std::chrono::steady_clock::now() + k_end_grace;
    while (!has_exited() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(k_end_poll);
    if (!m_exited && m_pid > 0) {
        // The leader is not reaped yet, so its group id cannot have been reused.
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_exited = true;
    }
}

} // namespace zv::stt_adapter
