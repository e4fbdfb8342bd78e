/*
 * Tests the readings of processor time and resident memory, both for this process and for the
 * process behind a window. The file parsers are fed small texts in the layout of the Linux /proc
 * stat and status files, while the snapshot functions read live processes. A window's process id
 * comes from a callback that is set globally, so its test replaces it step by step and clears it
 * at the end.
 */
#include <timing/cpu_snapshot.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

namespace zv::timing {
namespace {

    // Holds the text in a file for one parser call and deletes it afterwards. The temporary stream
    // closes at the end of its statement, so the content is on disk before the parser opens it.
    // The path depends only on the process id, so two instances must not be alive at once.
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
        // Starts as a copy of the first reading, so the loop below runs at least once.
        Result<ProcessCpu> after = before;
        // The two clocks may advance in different steps, so work goes on until both have moved.
        // The volatile sink keeps the compiler from dropping the square roots, and the round limit
        // lets the test fail instead of running for ever.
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
        // Ticks per second depend on the system. At 100 per second a tick is 10 ms, and the 300
        // ticks of the first case come to 3000 ms.
        double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        struct Case {
            std::string name;
            std::string text;
            std::optional<double> expected;
        };
        // A name may itself hold blanks and parentheses, so fields can only be counted from the
        // last closing one; utime and stime are then the 12th and 13th. The cut line stops right
        // after utime, and half a sum must not be returned as a reading.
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

    TEST(WebviewCpuSnapshot, NullUntilTheShellKnowsTheWindowsProcessThenItsReading)
    {
        set_webview_pid_source(nullptr);
        EXPECT_EQ(webview_cpu_snapshot("main"), std::nullopt);
        // A source that knows no process and one that answers process id 0 must both give no
        // reading, just like having no source at all.
        set_webview_pid_source([](std::string const&) { return std::optional<uint32_t> {}; });
        EXPECT_EQ(webview_cpu_snapshot("main"), std::nullopt);
        set_webview_pid_source([](std::string const&) { return std::optional<uint32_t> { 0 }; });
        EXPECT_EQ(webview_cpu_snapshot("main"), std::nullopt);

        // Each window asks for its own process: this one stands in for a chat window's, and the
        // main window's is unknown.
        std::vector<std::string> asked;
        set_webview_pid_source([&](std::string const& label) -> std::optional<uint32_t> {
            asked.push_back(label);
            if (label == "conv-3")
                return static_cast<uint32_t>(::getpid());
            return std::nullopt;
        });
        auto reading = webview_cpu_snapshot("conv-3");
        ASSERT_TRUE(reading.has_value());
        EXPECT_GE(reading->cpu_ms, 0);
        auto resident = proc_status_resident_bytes("/proc/self/status");
        ASSERT_TRUE(resident.has_value());
        ASSERT_TRUE(reading->resident_bytes.has_value());
        // This bound also catches a missing unit conversion: 8 MiB left in kB would read as 8192
        // and fail.
        EXPECT_GT(*reading->resident_bytes, 1024u * 1024u);
        EXPECT_EQ(webview_cpu_snapshot("main"), std::nullopt);
        // Exactly one lookup per snapshot, each with the label of the window asked for.
        EXPECT_EQ(asked, (std::vector<std::string> { "conv-3", "main" }));
        // The callback holds a reference to the local `asked`, so it must be removed before that
        // vector goes away.
        set_webview_pid_source(nullptr);
    }

    TEST(WebviewCpuSnapshot, ResidentMemoryIsTheStatusFilesVmRss)
    {
        struct Case {
            char const* name;
            std::string text;
            std::optional<uint64_t> expected;
        };
        // VmRSS is given in kB and returned in bytes: 123456 * 1024 = 126418944. VmPeak and
        // RssAnon stand next to it with other numbers, so reading the wrong line shows. A unit
        // other than kB gives no value instead of a wrongly scaled one.
        std::vector<Case> const cases {
            { "kernel layout", "Name:\tWebKitWebProces\nVmPeak:\t  900 kB\nVmRSS:\t  123456 kB\nRssAnon:\t 1 kB\n", 123456ull * 1024 },
            { "no VmRSS (a kernel thread)", "Name:\tkthreadd\nState:\tS (sleeping)\n", std::nullopt },
            { "unknown unit", "VmRSS:\t 12 MB\n", std::nullopt },
            { "not a number", "VmRSS:\t beaucoup kB\n", std::nullopt },
        };
        for (auto const& c : cases) {
            TempFile file(c.text);
            EXPECT_EQ(proc_status_resident_bytes(file.path), c.expected) << c.name;
        }
        EXPECT_EQ(proc_status_resident_bytes("/nonexistent/status"), std::nullopt);
    }

} // namespace
} // namespace zv::timing
