// The real executable writes its log lines to the standard error stream in every mode: the
// recovery assistant's standard output is its line protocol with the parent (here its log line
// about painting without a GPU, and GLib's own, must stay off it), and a headless start has
// nothing to say there at all.
#include <zv_test/temp_home.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string executable()
{
    if (char const* bin_dir = std::getenv("ZV_BINARY_DIR"))
        return std::string(bin_dir) + "/bin/zentrova-desktop";
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "zentrova-desktop").string();
}

bool have_display()
{
    char const* display = std::getenv("DISPLAY");
    char const* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

// This environment without the variables named, with `extra` added.
std::vector<std::string> environment(std::vector<std::string_view> const& dropped, std::vector<std::string> const& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        bool drop = false;
        for (auto name : dropped)
            drop = drop || (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=');
        if (!drop)
            env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The executable started by this process with `args`: its standard input and output as pipes,
// its standard error in a file.
struct Started {
    pid_t pid { -1 };
    int in { -1 };
    int out { -1 };
    fs::path err;

    Started(std::vector<std::string> args, std::vector<std::string> env, fs::path err_file)
        : err(std::move(err_file))
    {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            return;
        std::string program = executable();
        std::vector<char*> argv { program.data() };
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(to_child[0], STDIN_FILENO);
            ::dup2(from_child[1], STDOUT_FILENO);
            ::dup2(err_fd, STDERR_FILENO);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        in = to_child[1];
        out = from_child[0];
    }
    ~Started()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : { in, out })
            if (fd >= 0)
                ::close(fd);
    }

    std::string stderr_text() const { return zv::test::read_text(err); }

    // The exit status once it ended within the bound.
    std::optional<int> wait_exit(std::chrono::seconds bound)
    {
        auto const until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // Everything written on its standard output once it has ended: the pipe closes when the
    // web processes it started, which hold it too, have ended as well.
    std::string stdout_text(std::chrono::seconds bound) const
    {
        std::string text;
        auto const until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p { out, POLLIN, 0 };
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            auto n = ::read(out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
};

} // namespace

TEST(RecoveryAssistantOutput, LogLinesGoToStandardErrorNeverToTheProtocol)
{
    if (!have_display())
        GTEST_SKIP() << "no display (run under xvfb-run)";
    zv::test::TempHome home("zv-recovery-out");
    auto env = environment({ "HOME", "TMPDIR", "XDG_DATA_HOME", "LIBGL_ALWAYS_SOFTWARE", "WEBKIT_DISABLE_COMPOSITING_MODE",
                               "WEBKIT_FORCE_COMPOSITING_MODE" },
        { "HOME=" + home.home().string(), "TMPDIR=" + home.root().string(), "XDG_DATA_HOME=" + home.data().string(),
            // No GPU, whatever this machine has: web views composite without GL, and say so.
            "LIBGL_ALWAYS_SOFTWARE=1", "G_MESSAGES_DEBUG=all" });
    // As the application's recovery controller starts it, with this process as its parent.
    Started assistant({ "--kelvra-recovery-assistant", std::to_string(::getpid()) }, std::move(env), home.root() / "stderr.txt");
    ASSERT_GT(assistant.pid, 0);
    ASSERT_TRUE(::write(assistant.in, "ready\n", 6) == 6);

    std::string const line = "[shell] no GPU render node: web views composite without GL\n";
    auto const window = home.root() / ("kelvra-recovery-" + std::to_string(assistant.pid));
    auto const until = std::chrono::steady_clock::now() + 90s;
    while ((assistant.stderr_text().find(line) == std::string::npos || !fs::exists(window))
        && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(assistant.stderr_text().find(line), std::string::npos) << assistant.stderr_text();
    ASSERT_TRUE(fs::exists(window)) << assistant.stderr_text();

    // The parent closing the pipe ends the assistant; it said nothing on the protocol.
    ::close(std::exchange(assistant.in, -1));
    EXPECT_EQ(assistant.wait_exit(90s), 0);
    EXPECT_EQ(assistant.stdout_text(90s), "");
}

TEST(HeadlessModeOutput, AStartWithoutADisplayWritesNothingOnTheStandardOutput)
{
    zv::test::TempHome home("zv-headless-out");
    auto env = environment({ "HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY", "APPDATA" },
        { "HOME=" + home.home().string(), "XDG_DATA_HOME=" + home.data().string() });
    Started app({}, std::move(env), home.root() / "stderr.txt");
    ASSERT_GT(app.pid, 0);
    // Its window's line, which a terminal would show with the address, says where the address is.
    std::string const line = "[shell] window main opened; address in ";
    auto const until = std::chrono::steady_clock::now() + 90s;
    while (app.stderr_text().find(line) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(app.stderr_text().find(line), std::string::npos) << app.stderr_text();
    ::kill(app.pid, SIGTERM);
    EXPECT_TRUE(app.wait_exit(90s).has_value());
    EXPECT_EQ(app.stdout_text(30s), "");
}
