/*
 * Runs the native stack sampler against shell scripts posing as eu-stack or gdb, and finally
 * against a real tool if one is installed. Each script sits in a temporary `bin` folder passed as
 * the search path, which fixes which tools can be found. The sampler returns an empty optional on
 * success, with the thread sections in the given file, and an error text otherwise. Tests check
 * both the answer and what is left on disk. `Sleeper` supplies a real process where the target's
 * run state matters.
 */
#include <freeze_blackbox/freeze_blackbox.hpp>
#include <freeze_blackbox/native_sampler.hpp>

#include <zv_test/temp_home.hpp>

#include <core/fs.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zv::freeze_blackbox {
namespace {

    namespace fsys = std::filesystem;
    using namespace std::chrono_literals;

    using zv::test::TempDir;

    // A child that sleeps until killed: the sampled target.
    struct Sleeper {
        // Forks while the member is initialised, so the constructor body runs in both processes.
        pid_t pid { ::fork() };
        Sleeper()
        {
            // Only the child enters here. `_exit` ends it if exec fails, so it cannot carry on as
            // a second copy of the test program.
            if (pid == 0) {
                ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
                ::_exit(127);
            }
        }
        // SIGKILL also ends a stopped process, so the wait returns even if the target was left
        // stopped. The wait then reaps it.
        ~Sleeper()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        char state() const
        {
            // The command name in this file is in parentheses and may contain some itself, so the
            // last ')' is searched for; the state letter follows it after one space. Gives '?' if
            // the file cannot be read or is too short.
            auto text = fs::read_file(fsys::path("/proc") / std::to_string(pid) / "stat");
            auto close = text ? text->rfind(')') : std::string::npos;
            return close != std::string::npos && close + 2 < text->size() ? (*text)[close + 2] : '?';
        }
    };

    // Above any pid_max: no /proc entry names its threads.
    constexpr uint32_t k_no_such_pid = 4194999;

    // A stand-in tool in its own folder, which becomes the whole search path.
    fsys::path fake_tool(TempDir const& dir, std::string const& name, std::string const& body)
    {
        auto path = dir.path() / "bin" / name;
        fsys::create_directories(path.parent_path());
        // The stream is closed before the mode is changed, so the script is complete by the time
        // it can be run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // The search path holds only the test's folder, so a tool installed on the machine is not
    // picked up.
    SamplerOptions in(TempDir const& dir, std::chrono::milliseconds limit = 60s)
    {
        return { .search_path = (dir.path() / "bin").string(), .limit = limit };
    }

    TEST(NativeSampler, WithoutAToolAnswersAtOnceAndWritesNothing)
    {
        TempDir dir;
        fsys::create_directories(dir.path() / "bin");
        auto file = dir.path() / "stack-app-1.txt";
        // A folder without tools, an empty path and a relative one must all give the same answer.
        for (auto const& path : { std::optional<std::string>((dir.path() / "bin").string()),
                 std::optional<std::string>(""), std::optional<std::string>("relative/bin") }) {
            SamplerOptions options { .search_path = path };
            EXPECT_EQ(sample_native_stacks("app", file, static_cast<uint32_t>(::getpid()), options),
                std::optional<std::string>(k_no_native_stack));
        }
        // A tool that is not executable is not a tool.
        fake_tool(dir, "gdb", "exit 0");
        ::chmod((dir.path() / "bin" / "gdb").c_str(), 0644);
        EXPECT_EQ(sample_native_stacks("app", file, static_cast<uint32_t>(::getpid()), in(dir)),
            std::optional<std::string>(k_no_native_stack));
        EXPECT_FALSE(fsys::exists(file));
        // The one entry allowed is `bin` itself.
        EXPECT_EQ(std::distance(fsys::directory_iterator(dir.path()), {}), 1) << "no stray output file";
    }

    TEST(NativeSampler, ToolOutputBecomesThreadSections)
    {
        struct Case {
            char const* tool;
            char const* output;
            char const* expected;
        };
        // The doubled backslashes reach the shell's printf, which turns \n into a line break and
        // \042 into a double quote. For gdb the thread number comes from the LWP: "Thread 2 (...
        // (LWP 91) "gmain")" becomes "Thread_91 gmain". Lines outside a thread, such as the PID
        // line or gdb's banner, are left out.
        Case const cases[] = {
            { "eu-stack",
                "PID 77 - process\\nTID 77:\\n#0  0x00007f0000000001 __poll\\n#1  0x00007f0000000002 "
                "g_main_loop_run\\nTID 78:\\n#0  0x1 futex_wait\\n",
                "  1 Thread_77\n    #0  0x00007f0000000001 __poll\n    #1  0x00007f0000000002 g_main_loop_run\n  1 "
                "Thread_78\n    #0  0x1 futex_wait\n" },
            { "gdb",
                "[Thread debugging using libthread_db enabled]\\n0x1 in poll ()\\n\\nThread 2 (Thread 0x7f (LWP 91) "
                "\\042gmain\\042):\\n#0  0x2 in poll () from libc\\n\\nThread 1 "
                "(Thread 0x7e (LWP 90) \\042zentrova-deskto\\042):\\n#0  0x3 in futex () from libc\\n[Inferior 1 "
                "(process 90) detached]\\n",
                "  1 Thread_91 gmain\n    #0  0x2 in poll () from libc\n  1 Thread_90 zentrova-deskto\n    #0  0x3 in "
                "futex () from libc\n" },
        };
        for (auto const& c : cases) {
            // A new folder per row, so only that row's tool can be found.
            TempDir dir;
            // A non-zero exit with threads printed still is a sample (gdb warns on the way).
            fake_tool(dir, c.tool, fmt::format("printf '{}'\nexit 1", c.output));
            auto file = dir.path() / "stack.txt";
            EXPECT_EQ(sample_native_stacks("app", file, k_no_such_pid, in(dir)), std::nullopt) << c.tool;
            auto text = fs::read_file(file);
            ASSERT_TRUE(text) << c.tool;
            EXPECT_EQ(*text, c.expected) << c.tool;
            EXPECT_TRUE(analyse_stack_text(*text).has_thread_header);
            // No raw tool output may stay beside the finished sample.
            EXPECT_FALSE(fsys::exists(file.string() + ".raw"));
        }
        // eu-stack is preferred; a refusal without threads is an error with the tool's last word.
        TempDir dir;
        // This gdb would exit with 0 and some output, yet the error below quotes eu-stack: a
        // refusal by the preferred tool does not lead to trying the other.
        fake_tool(dir, "gdb", "printf 'TID 5:\\n'");
        fake_tool(
            dir, "eu-stack", "echo 'eu-stack: dwfl_linux_proc_attach pid 5: Operation not permitted' >&2\nexit 1");
        auto file = dir.path() / "stack.txt";
        // The message joins the tool's name, its exit code and what it wrote on standard error.
        EXPECT_EQ(sample_native_stacks("webcontent-main", file, 5, in(dir)),
            std::optional<std::string>(
                "eu-stack sans pile (code 1): eu-stack: dwfl_linux_proc_attach pid 5: Operation not permitted"));
        EXPECT_FALSE(fsys::exists(file));
    }

    TEST(NativeSampler, AHungToolIsKilledAndItsTargetLeftRunning)
    {
        TempDir dir;
        // A real process is needed because the script sends it SIGSTOP. The script then execs
        // sleep, so the process that hangs is the tool itself and not a child of the shell.
        Sleeper target;
        // The tool stops its target, as an attach does, then never returns.
        fake_tool(dir, "gdb", fmt::format("kill -STOP {}\nexec sleep 600", target.pid));
        auto file = dir.path() / "stack.txt";
        // The script would sleep for 600 s, so the 300 ms limit is what ends the call.
        auto error = sample_native_stacks("webcontent-main", file, static_cast<uint32_t>(target.pid), in(dir, 300ms));
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("sample timeout"), std::string::npos) << *error;
        EXPECT_FALSE(fsys::exists(file));
        // SIGCONT is sent before the sampler returns; the kernel may take a moment to show it.
        char state = '?';
        // 'T' is the stopped state. The loop ends at the first other state and gives up after 200
        // * 50 ms = 10 s.
        for (int i = 0; i < 200 && (state = target.state()) == 'T'; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_NE(state, 'T') << "the target must not stay stopped";
    }

    TEST(NativeSampler, OutputIsBounded)
    {
        TempDir dir;
        // About 5 MB of frames under one thread header, far above the 64 KiB set below.
        fake_tool(dir, "eu-stack",
            "printf 'TID 9:\\n'\nyes '#0  0x0000000000000001 frame_with_a_long_enough_name' | head -c 5000000\nexit 0");
        auto file = dir.path() / "stack.txt";
        SamplerOptions options = in(dir);
        options.max_bytes = 64 * 1024;
        // Reaching the limit is not an error: the part that was read still makes a sample.
        EXPECT_EQ(sample_native_stacks("app", file, k_no_such_pid, options), std::nullopt);
        ASSERT_TRUE(fsys::exists(file));
        // Allows 131072 bytes for a limit of 65536, as the rewritten text can be longer than the
        // tool's: each frame line gains four spaces of indent.
        EXPECT_LE(fsys::file_size(file), 2 * options.max_bytes);
        // Shows that frames were kept, not just the thread header.
        EXPECT_GT(fsys::file_size(file), 1000u);
    }

    // With the real tool where one is installed: a child we started, and this very process (which
    // the tool stops while it samples); both live on.
    TEST(NativeSampler, RealToolSamplesAChildAndItself)
    {
        Sleeper child;
        for (auto pid : { static_cast<uint32_t>(child.pid), static_cast<uint32_t>(::getpid()) }) {
            TempDir dir;
            auto file = dir.path() / "stack.txt";
            auto error = sample_native_stacks("t", file, pid, SamplerOptions { .limit = 60s });
            if (error == std::optional<std::string>(k_no_native_stack))
                GTEST_SKIP() << "neither eu-stack nor gdb is installed";
            // The streamed `*error` is evaluated only on failure, which is when an error text
            // exists.
            ASSERT_EQ(error, std::nullopt) << *error;
            auto text = fs::read_file(file);
            ASSERT_TRUE(text);
            EXPECT_TRUE(analyse_stack_text(*text).has_thread_header) << *text;
            // On Linux the main thread's id equals the process id, so a sample of the right
            // process must contain this header.
            EXPECT_NE(text->find(fmt::format("Thread_{}", pid)), std::string::npos) << *text;
        }
        char state = '?';
        for (int i = 0; i < 200 && (state = child.state()) == 'T'; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_NE(state, 'T');
    }

} // namespace
} // namespace zv::freeze_blackbox
