#include <timing/cpu_snapshot.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

namespace zv::timing {
namespace {

    struct TempFile {
        std::filesystem::path path = std::filesystem::temp_directory_path() / ("zv-stat-" + std::to_string(::getpid()));
        explicit TempFile(std::string const& text) { std::ofstream(path) << text; }
        ~TempFile() { std::filesystem::remove(path); }
    };

    // Fields after the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt, cmajflt, utime, stime, …
    std::string stat_line(std::string const& name, std::string const& utime, std::string const& stime)
    {
        return "4242 (" + name + ") S 1 4242 4242 0 -1 4194560 100 0 0 0 " + utime + " " + stime + " 0 0 20 0 1 0\n";
    }

    TEST(ProcessCpuSnapshot, ClimbsWhileThisProcessComputes)
    {
        auto before = process_cpu_snapshot();
        ASSERT_TRUE(before.has_value()) << before.error().message;
        EXPECT_GE(before->cpu_ms, 0);
        // Work until both clocks have moved: no wall-clock bound, only the readings themselves.
        volatile double sink = 0;
        Result<ProcessCpu> after = before;
        for (int round = 0; round < 100'000 && (after->cpu_ms <= before->cpu_ms || after->cycles <= before->cycles); ++round) {
            for (int i = 0; i < 100'000; ++i)
                sink = sink + std::sqrt(static_cast<double>(i));
            after = process_cpu_snapshot();
            ASSERT_TRUE(after.has_value());
        }
        EXPECT_GT(after->cpu_ms, before->cpu_ms);
        EXPECT_GT(after->cycles, before->cycles);
    }

    TEST(ProcStatCpu, ReadsUserPlusSystemTicksPastAnAwkwardName)
    {
        double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        struct Case {
            std::string name;
            std::string text;
            std::optional<double> expected;
        };
        Case cases[] = {
            { "plain name", stat_line("WebKitWebProces", "250", "50"), 300 * tick_ms },
            { "blanks and parentheses in the name", stat_line("a) (b c) 9 9", "7", "3"), 10 * tick_ms },
            { "no closing parenthesis", "4242 (broken S 1 2 3", std::nullopt },
            { "line cut before stime", "4242 (x) S 1 4242 4242 0 -1 4194560 100 0 0 0 250\n", std::nullopt },
            { "ticks that are not numbers", stat_line("x", "abc", "3"), std::nullopt },
            { "empty file", "", std::nullopt },
        };
        for (auto const& c : cases) {
            TempFile file(c.text);
            EXPECT_EQ(proc_stat_cpu_ms(file.path), c.expected) << c.name;
        }
        EXPECT_EQ(proc_stat_cpu_ms("/nonexistent/stat"), std::nullopt);
        EXPECT_TRUE(proc_stat_cpu_ms("/proc/self/stat").has_value());
    }

    TEST(WebviewCpuSnapshot, NullUntilTheShellKnowsTheProcessThenItsReading)
    {
        set_webview_pid_source(nullptr);
        EXPECT_EQ(webview_cpu_snapshot(), std::nullopt);
        set_webview_pid_source([] { return std::optional<uint32_t> {}; });
        EXPECT_EQ(webview_cpu_snapshot(), std::nullopt);
        set_webview_pid_source([] { return std::optional<uint32_t> { 0 }; });
        EXPECT_EQ(webview_cpu_snapshot(), std::nullopt);

        // A known process: this one stands in for the web view's.
        set_webview_pid_source([] { return std::optional<uint32_t> { static_cast<uint32_t>(::getpid()) }; });
        auto reading = webview_cpu_snapshot();
        ASSERT_TRUE(reading.has_value());
        EXPECT_GE(*reading, 0);
        set_webview_pid_source(nullptr);
    }

} // namespace
} // namespace zv::timing
