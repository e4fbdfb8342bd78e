// The parent's controller against small stand-in children that speak the line protocol.
#include <recovery/recovery_controller.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <sys/wait.h>

using namespace zv::recovery;
namespace fs = std::filesystem;

namespace {

// Plays the parent for one test: a temp folder of its own for the child's script and output, the
// recorded events, the stall answer and the exit count. The hooks made by `options` capture
// `this`, so a Parent must outlive the controller call that uses them.
struct Parent {
    fs::path dir;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::atomic<bool> stall { true };
    std::atomic<int> exits { 0 };

    Parent()
    {
        static int n = 0;
        dir = fs::temp_directory_path() / ("zv-recovery-ctl-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir);
    }
    ~Parent()
    {
        // A child left waiting in `exec sleep` must not outlive its test.
        std::ifstream pid_file(dir / "child.pid");
        pid_t pid = 0;
        // Only while it is still our unreaped child: a reaped pid may already be someone else's.
        if (pid_file >> pid && pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // The error_code form does not throw on a filesystem error; an exception leaving a
        // destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A child written in sh; it sees its arguments and writes what it read into `heard`.
    fs::path child(std::string const& body)
    {
        auto path = dir / "child.sh";
        std::ofstream script(path);
        // `$$` keeps naming the same process after a body's `exec sleep`, so the destructor can
        // find it. `echo` joins the arguments with spaces, so args.txt does not show where one
        // argument ends and the next begins.
        script << "#!/bin/sh\necho $$ > '" << (dir / "child.pid").string() << "'\nheard='" << (dir / "heard.txt").string()
               << "'\necho \"$@\" > '" << (dir / "args.txt").string() << "'\n" << body << "\n";
        // Closing flushes the script and drops the write handle; a file still open for writing can
        // fail to execute with ETXTBSY.
        script.close();
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    std::string file(char const* name)
    {
        // A file that does not exist yet reads as an empty string, which lets the polling loops
        // below ask before the child has written.
        std::ifstream in(dir / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    RecoveryControllerOptions options(fs::path executable)
    {
        RecoveryControllerOptions o;
        o.stall_holds = [this] { return stall.load(); };
        o.record = [this](std::string event, nlohmann::json detail) {
            std::lock_guard lock(mutex);
            events.emplace_back(event, detail.at("detail").get<std::string>());
        };
        o.executable = executable;
        o.parent_args = std::vector<std::string> { "--from-parent", "two words" };
        o.exit_process = [this] { ++exits; };
        return o;
    }
    void run(fs::path executable)
    {
        // Offer cell 1, heartbeat cell 0, and the same 1 passed as the offer, so the offer is
        // still current and no later heartbeat contradicts it.
        auto cells = RecoveryOfferCells { std::make_shared<std::atomic<uint64_t>>(1), std::make_shared<std::atomic<uint64_t>>(0) };
        recovery_assistant_controller_thread(cells, 1, options(executable));
    }
    using Events = std::vector<std::pair<std::string, std::string>>;
};

// Reads "ready", then behaves as `then`.
std::string after_ready(std::string const& then)
{
    return "read line; echo \"$line\" >> \"$heard\"\n" + then;
}

} // namespace

TEST(RecoveryController, NothingHappensWhenTheStallNoLongerHolds)
{
    Parent s;
    s.stall = false;
    s.run(s.child(after_ready("echo cancel")));
    EXPECT_TRUE(s.events.empty());
    // The script writes args.txt before its body runs, so its absence shows that no child was
    // started.
    EXPECT_FALSE(fs::exists(s.dir / "args.txt"));
}

TEST(RecoveryController, ChildGetsTheFlagOurPidAndOurArguments)
{
    Parent s;
    s.run(s.child(after_ready("echo cancel; exec sleep 30")));
    EXPECT_EQ(s.file("args.txt"), "--kelvra-recovery-assistant " + std::to_string(::getpid()) + " --from-parent two words\n");
    EXPECT_EQ(s.file("heard.txt"), "ready\n");
}

TEST(RecoveryController, EachOutcomeRecordsItsEvents)
{
    // The last case exits without reading `ready`, so the parent may be writing to a child that is
    // already gone; the events must be the same as for a child that read it and then closed.
    struct Case {
        char const* name;
        std::string child;
        Parent::Events events;
    } cases[] = {
        { "cancel", after_ready("echo hello; echo cancel; exec sleep 30"),
            { { "recovery_assistant_offered", "private child process" }, { "recovery_assistant_cancelled", "parent unchanged" } } },
        { "closed", after_ready("exit 0"),
            { { "recovery_assistant_offered", "private child process" }, { "recovery_assistant_cancelled", "assistant closed" } } },
        { "closed without reading", "exit 0",
            { { "recovery_assistant_offered", "private child process" }, { "recovery_assistant_cancelled", "assistant closed" } } },
    };
    for (auto& c : cases) {
        Parent s;
        s.run(s.child(c.child));
        EXPECT_EQ(s.events, c.events) << c.name;
        EXPECT_EQ(s.exits, 0) << c.name;
    }
}

TEST(RecoveryController, SpawnFailureIsRecorded)
{
    Parent s;
    s.run(s.dir / "no-such-program");
    EXPECT_EQ(s.events, (Parent::Events { { "recovery_assistant_failed", "spawn" } }));
}

TEST(RecoveryController, ConfirmWhileStalledSendsRestartAndEndsTheParent)
{
    ::unsetenv("KELVRA_DEV_WRAPPER_PID");
    Parent s;
    s.run(s.child(after_ready("echo confirm; read line; echo \"$line\" >> \"$heard\"")));
    EXPECT_EQ(s.events, (Parent::Events { { "recovery_assistant_offered", "private child process" },
                            { "recovery_assistant_confirmed", "unsaved data warning accepted" } }));
    EXPECT_EQ(s.exits, 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The controller may return before the child has stored the second line, so the file is
    // polled. The loop ends as soon as the text matches, and the check after it reports what was
    // there if the minute runs out.
    while (s.file("heard.txt") != "ready\nrestart\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s.file("heard.txt"), "ready\nrestart\n");
}

TEST(RecoveryController, DevWrapperBlocksTheRestartAndTellsTheChild)
{
    ::setenv("KELVRA_DEV_WRAPPER_PID", "4242", 1);
    Parent s;
    // The variable is process-wide, so it is set only around the run and removed before the
    // checks.
    s.run(s.child(after_ready("echo confirm; read line; echo \"$line\" >> \"$heard\"")));
    ::unsetenv("KELVRA_DEV_WRAPPER_PID");
    EXPECT_EQ(s.events, (Parent::Events { { "recovery_assistant_offered", "private child process" },
                            { "recovery_assistant_confirmed", "unsaved data warning accepted" },
                            { "recovery_assistant_failed", "dev wrapper restart requires manual launcher" } }));
    EXPECT_EQ(s.exits, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s.file("heard.txt") != "ready\nfailed\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s.file("heard.txt"), "ready\nfailed\n");
}

TEST(RecoveryController, ConfirmAfterThePageAnsweredIsRefused)
{
    Parent s;
    auto options = s.options(s.child(after_ready("echo confirm; touch \"$heard.sent\"; exec sleep 30")));
    // Holds at the start and while the confirmation is on its way, then the page answers again.
    int checks = 0;
    // Calls 1 and 2 answer true and call 3 answers false. Call 2 first waits for the `.sent` file,
    // which the child touches after `echo confirm`, so the confirmation is already written when
    // the stall ends.
    options.stall_holds = [&] {
        ++checks;
        if (checks == 2) {
            while (!fs::exists(s.dir / "heard.txt.sent"))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return checks <= 2;
    };
    auto cells = RecoveryOfferCells { std::make_shared<std::atomic<uint64_t>>(1), std::make_shared<std::atomic<uint64_t>>(0) };
    recovery_assistant_controller_thread(cells, 1, options);
    EXPECT_EQ(s.events, (Parent::Events { { "recovery_assistant_offered", "private child process" },
                            { "recovery_assistant_refused", "stale proposal" } }));
    EXPECT_EQ(s.exits, 0);
}

TEST(RecoveryController, PageAnsweringAgainWithdrawsTheOfferAndEndsTheChild)
{
    Parent s;
    auto options = s.options(s.child(after_ready("echo $$ > \"$heard.pid\"; exec sleep 300")));
    // Holds until the child has stored its pid. The size check matters because the shell creates
    // the file before `echo` fills it, and an empty file would make `std::stoi` throw below.
    options.stall_holds = [&] { return !fs::exists(s.dir / "heard.txt.pid") || fs::file_size(s.dir / "heard.txt.pid") == 0; };
    auto cells = RecoveryOfferCells { std::make_shared<std::atomic<uint64_t>>(1), std::make_shared<std::atomic<uint64_t>>(0) };
    recovery_assistant_controller_thread(cells, 1, options);
    EXPECT_EQ(s.events, (Parent::Events { { "recovery_assistant_offered", "private child process" },
                            { "recovery_assistant_withdrawn", "event loop resumed" } }));
    // The child was killed and reaped, not left running.
    pid_t child = std::stoi(s.file("heard.txt.pid"));
    // Signal 0 delivers nothing and only asks whether the pid exists. An unreaped zombie would
    // still answer 0, so ESRCH shows the child was reaped as well as killed.
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(RecoveryController, StallRuleOfTheCells)
{
    auto cells = RecoveryOfferCells { std::make_shared<std::atomic<uint64_t>>(10'000), std::make_shared<std::atomic<uint64_t>>(9'000) };
    // With the offer at 10'000 the stall holds at 13'000, 3'000 later; 12'999 is one short.
    EXPECT_TRUE(recovery_stall_holds(cells, 10'000, 13'000));
    EXPECT_FALSE(recovery_stall_holds(cells, 10'000, 12'999));
    cells.heartbeat->store(10'001);
    EXPECT_FALSE(recovery_stall_holds(cells, 10'000, 20'000));
    cells.heartbeat->store(9'000);
    // The heartbeat is old again, but the cell now carries offer 11'000, so the one made at 10'000
    // no longer counts.
    cells.offer->store(11'000);
    EXPECT_FALSE(recovery_stall_holds(cells, 10'000, 20'000));
}
