#pragma once
// What the windowed host's tests share: whether a display is there and a program's output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zv::test_windowed {

inline bool have_display()
{
    auto set = [](char const* name) {
        char const* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

inline std::string command_output(std::string const& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

} // namespace zv::test_windowed

#define NEED_DISPLAY()                                                       \
    do {                                                                     \
        if (!zv::test_windowed::have_display())                              \
            GTEST_SKIP() << "no display (run under xvfb-run)";                \
    } while (0)
