// The recovery child as a process: this test plays its parent over its standard input.
#include <recovery/tests/harness.hpp>
#include <shell/system_font.hpp>

#include <algorithm>

#include <gtest/gtest.h>

using namespace zv::recovery;
using namespace zv::recovery::testing_harness;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    std::optional<std::string> old_tmpdir;
    TempDir()
    {
        if (char const* t = std::getenv("TMPDIR"))
            old_tmpdir = t;
        static int n = 0;
        path = fs::temp_directory_path() / ("zv-recovery-child-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(path);
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TempDir()
    {
        if (old_tmpdir)
            ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string me()
{
    return std::to_string(::getpid());
}

// The child's web-view data folder exists once its window is up.
bool wait_for_window(TempDir const& dir, pid_t child)
{
    auto folder = dir.path / ("kelvra-recovery-" + std::to_string(child));
    auto deadline = std::chrono::steady_clock::now() + k_patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(folder))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

// These tests set HOME and TMPDIR as they go; the windowed code's fontconfig question, were it
// asked at load, would read the environment on its thread meanwhile and crash the binary in
// getenv. It is asked when a host starts, and so never in this process.
TEST(RecoveryChild, FontconfigIsNotAskedBeforeAHostStarts)
{
    ASSERT_FALSE(g_threads_at_main.empty());
    EXPECT_EQ(std::count(g_threads_at_main.begin(), g_threads_at_main.end(), zv::shell::k_query_thread), 0);
    auto now = thread_names();
    EXPECT_EQ(std::count(now.begin(), now.end(), zv::shell::k_query_thread), 0);
}

TEST(RecoveryChild, EndsQuietlyWithoutAValidParentId)
{
    TempDir dir;
    for (std::vector<std::string> args : std::vector<std::vector<std::string>> {
             { "--kelvra-recovery-assistant" },
             { "--kelvra-recovery-assistant", "x12" },
             { "--kelvra-recovery-assistant", "4294967296" },
             { "--kelvra-recovery-assistant", "1" }, // a process that is not our parent
         }) {
        auto child = start_child(args, dir.path / "stderr.txt");
        // stdin stays open: the child must not wait for a line.
        EXPECT_EQ(child.wait_exit(), 0) << args.back();
        EXPECT_EQ(child.stderr_text(), "");
    }
}

TEST(RecoveryChild, EndsWithoutWindowUnlessTheFirstLineIsReady)
{
    TempDir dir;
    for (std::string first : { "\n", "readyy\n", "restart\n", "" }) {
        auto child = start_child({ "--kelvra-recovery-assistant", me() }, dir.path / "stderr.txt");
        child.say(first);
        child.in.reset();
        pid_t pid = child.pid;
        EXPECT_EQ(child.wait_exit(), 0) << first;
        EXPECT_FALSE(fs::exists(dir.path / ("kelvra-recovery-" + std::to_string(pid)))) << first;
    }
}

TEST(RecoveryChild, ShowsItsWindowAfterReadyAndEndsWithItsInput)
{
    if (!have_display())
        GTEST_SKIP() << "no display (run under xvfb-run)";
    TempDir dir;
    auto child = start_child({ "--kelvra-recovery-assistant", "+" + me() }, dir.path / "stderr.txt");
    ASSERT_TRUE(child.say("  ready   \n"));
    ASSERT_TRUE(wait_for_window(dir, child.pid));
    EXPECT_TRUE(child.alive());
    // The parent closing the pipe ends the assistant.
    child.in.reset();
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST(RecoveryChild, RestartsTheApplicationOnceTheParentHasEnded)
{
    if (!have_display())
        GTEST_SKIP() << "no display (run under xvfb-run)";
    TempDir dir;
    auto marker = dir.path / "relaunched.txt";
    // An intermediate parent that offers, says "restart" and exits.
    auto parent = start_child({ k_play_parent, marker.string() }, dir.path / "parent-stderr.txt");
    EXPECT_EQ(parent.wait_exit(), 0);
    auto deadline = std::chrono::steady_clock::now() + k_patience;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(marker));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ifstream in(marker);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // Relaunched with the parent's own arguments: everything after program, flag and parent id.
    EXPECT_EQ(first, k_relaunched);
    EXPECT_EQ(second, marker.string());
}

TEST(RecoveryChild, ParentThatDoesNotEndWithin30sGivesTheFailurePage)
{
    if (!have_display())
        GTEST_SKIP() << "no display (run under xvfb-run)";
    TempDir dir;
    auto child = start_child({ "--kelvra-recovery-assistant", me(), k_relaunched, (dir.path / "never.txt").string() },
        dir.path / "stderr.txt");
    ASSERT_TRUE(child.say("ready\n"));
    ASSERT_TRUE(wait_for_window(dir, child.pid));
    ASSERT_TRUE(child.say("restart\n"));
    std::string expected = "recovery restart failed: parent wait: 258\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30) + k_patience;
    while (child.stderr_text().find(expected) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(child.stderr_text().find(expected), std::string::npos) << child.stderr_text();
    // The failure page stays; nothing was relaunched.
    EXPECT_TRUE(child.alive());
    EXPECT_FALSE(fs::exists(dir.path / "never.txt"));
}

TEST(RecoveryChild, FailedShowsTheFailurePageAndKeepsTheWindow)
{
    if (!have_display())
        GTEST_SKIP() << "no display (run under xvfb-run)";
    TempDir dir;
    auto child = start_child({ "--kelvra-recovery-assistant", me() }, dir.path / "stderr.txt");
    ASSERT_TRUE(child.say("ready\n"));
    ASSERT_TRUE(wait_for_window(dir, child.pid));
    ASSERT_TRUE(child.say("failed\n"));
    // After "failed" the input is no longer read: closing it leaves the window up.
    child.in.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(child.alive());
    EXPECT_EQ(child.stderr_text().find("recovery error"), std::string::npos);
}
