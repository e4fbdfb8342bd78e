#pragma once
// Other X clients for the desktop tests: a window manager, xev windows, xdotool.
#include <os_ui/platform.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zv::test_x {

using namespace std::chrono_literals;

struct Child {
    pid_t pid { -1 };
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts `argv` with its standard output in `out` (when given).
inline void spawn(Child& child, std::vector<std::string> argv, std::string const& out = {})
{
    child.pid = fork();
    if (child.pid == 0) {
        if (!out.empty()) {
            FILE* file = std::fopen(out.c_str(), "w");
            dup2(fileno(file), 1);
        }
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
}

inline int run(std::string const& command) { return std::system(command.c_str()); }

// The X id of a window whose title is `name`, 0 when there is none yet.
inline zv::os_ui::NativeWindow window_named(std::string const& name)
{
    FILE* pipe = popen(("xdotool search --name '^" + name + "$' 2>/dev/null").c_str(), "r");
    char line[64] {};
    bool read = pipe && std::fgets(line, sizeof line, pipe);
    if (pipe)
        pclose(pipe);
    return read ? std::strtoull(line, nullptr, 10) : 0;
}

inline std::string read_all(std::string const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template<typename F>
inline bool eventually(F condition, std::chrono::milliseconds limit = 30000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}


// openbox, an EWMH window manager, for the life of the value.
struct WindowManager {
    Child child;
    WindowManager()
    {
        spawn(child, { "openbox" });
        eventually([] { return run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0; });
    }
};

// An xev window titled `name` whose keyboard events go to `log`.
struct XevWindow {
    Child child;
    zv::os_ui::NativeWindow window { 0 };
    std::string log;
    XevWindow(std::string const& name, std::string log_path)
        : log(std::move(log_path))
    {
        spawn(child, { "xev", "-event", "keyboard", "-name", name }, log);
        eventually([&] { return (window = window_named(name)) != 0; });
    }
    std::string seen() const { return read_all(log); }
};

} // namespace zv::test_x
