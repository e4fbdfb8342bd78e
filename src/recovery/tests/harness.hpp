#pragma once
// Plays the parent of the recovery child: starts it with pipes and its standard error in a file.
#include <recovery/child_process.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zv::recovery::testing_harness {

inline constexpr char const* k_relaunched = "--relaunched-for-test";
inline constexpr char const* k_play_parent = "--play-restarting-parent";
inline constexpr auto k_patience = std::chrono::seconds(90);

// The names of this process's threads, as the kernel lists them.
inline std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// The threads the test binary had when its main began, after every static initialiser.
inline std::vector<std::string> g_threads_at_main;

inline bool have_display()
{
    auto set = [](char const* name) {
        char const* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

struct Child {
    pid_t pid { -1 };
    Fd in;
    std::filesystem::path stderr_path;

    Child() = default;
    Child(Child&& other) noexcept
        : pid(std::exchange(other.pid, -1))
        , in(std::move(other.in))
        , stderr_path(std::move(other.stderr_path))
    {
    }

    bool say(std::string const& line) { return write_all(in.get(), line); }
    // The exit status once the child ended within the patience, or nothing.
    std::optional<int> wait_exit()
    {
        auto deadline = std::chrono::steady_clock::now() + k_patience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
    bool alive() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    std::string stderr_text() const
    {
        std::ifstream in(stderr_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts this binary as the recovery child of this process: stdout goes to `stdout_fd` when given.
inline Child start_child(std::vector<std::string> args, std::filesystem::path const& stderr_path, int stdout_fd = -1)
{
    int in[2];
    if (::pipe(in) != 0)
        return {};
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::close(in[0]);
        ::close(in[1]);
        if (stdout_fd >= 0)
            ::dup2(stdout_fd, STDOUT_FILENO);
        FILE* err = std::fopen(stderr_path.c_str(), "w");
        if (err)
            ::dup2(fileno(err), STDERR_FILENO);
        std::vector<char*> argv { self.data() };
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    Child child;
    child.pid = pid;
    child.in = Fd(in[1]);
    child.stderr_path = stderr_path;
    return child;
}

// A parent that offers, accepts the restart at once and exits, as the real one does.
inline int play_restarting_parent(char const* marker)
{
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    auto child = spawn_piped(self, { "--kelvra-recovery-assistant", std::to_string(::getpid()), k_relaunched, marker });
    if (!child)
        return 2;
    write_all(child->stdin_fd.get(), "ready\n");
    write_all(child->stdin_fd.get(), "restart\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::_Exit(0);
}

} // namespace zv::recovery::testing_harness
