#pragma once
// What every benchmark shares: medians of whole runs, commands timed as whole processes, and
// one line per figure with the floor it is measured against and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

extern char** environ;

namespace zv::bench {

constexpr int k_runs = 7;

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of `runs` timings of `f`, in seconds.
template<typename F> double median_of(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        times.push_back(seconds_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The medians of `runs` timings of `ours` and of `theirs`, run by turns: on a shared machine
// both then meet the same load.
template<typename Ours, typename Theirs>
std::pair<double, double> interleaved_medians(int runs, Ours&& ours, Theirs&& theirs)
{
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(median_of(1, ours));
        b.push_back(median_of(1, theirs));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return { a[a.size() / 2], b[b.size() / 2] };
}

// Runs a shell command and gives its standard output.
// Starts a program (looked up on PATH unless its name has a slash) with its output thrown away,
// with no shell in between; -1 when it could not start.
inline pid_t spawn_quiet(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline std::string run_command(std::string const& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

inline std::string quoted(std::string const& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool have_command(std::string const& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The end of every line that has a goal: whether the figure holds it.
inline char const* verdict(bool holds) { return holds ? "  holds" : "  ** misses its goal **"; }

// One figure beside its floor: "<what>: ours 12.3 ms, <floor name> 10.1 ms, ratio 1.22 (goal <= 1.50)  holds".
inline void report(std::string const& what, double ours, std::string const& floor_name, double floor, double target)
{
    double ratio = floor > 0 ? ours / floor : 0;
    fmt::print("{}: ours {:.2f} ms, {} {:.2f} ms, ratio {:.2f} (goal <= {:.2f}){}\n", what, ours * 1000, floor_name, floor * 1000, ratio,
        target, verdict(floor > 0 && ratio <= target));
    std::fflush(stdout);
}

// A figure held against a goal and a stretch goal, each said to hold or not:
// "<what>: ours 12.3 ms, rg 14.1 ms, ratio 0.87 (goal <= 1.00 holds, stretch <= 0.80 missed)".
inline void report_goal(
    std::string const& what, double ours, std::string const& floor_name, double floor, double goal, double stretch)
{
    double ratio = floor > 0 ? ours / floor : 0;
    auto verdict = [&](double limit) { return ratio <= limit ? "holds" : "missed"; };
    fmt::print("{}: ours {:.2f} ms, {} {:.2f} ms, ratio {:.2f} (goal <= {:.2f} {}, stretch <= {:.2f} {})\n", what,
        ours * 1000, floor_name, floor * 1000, ratio, goal, verdict(goal), stretch, verdict(stretch));
    std::fflush(stdout);
}

} // namespace zv::bench
