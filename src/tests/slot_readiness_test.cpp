/*
 * Tests the wait for a dev slot at three levels. The first test feeds wait_for_slot scripted
 * probes and checks both the ending and the number of pauses. The second puts a real listener on a
 * loopback port and then closes it. The third builds the app on a temporary home and drives it by
 * command name: it starts background jobs, arms waiters on them and ends those waiters in
 * different ways. That last test is one sequence, where later steps rely on the jobs and the armed
 * count left by earlier ones.
 */
#include <app/hooks.hpp>
#include <dev_readiness/slot_readiness.hpp>
#include <dispatch/dispatch.hpp>
#include <session_state/session_list.hpp>
#include <tools/shell/consent.hpp>

#include <shell/app.hpp>
#include <shell/testing/test_host.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace zv::dev_readiness {
namespace {

    // A listener on a dev slot's loopback port, on the first of slots 10..19 that is free here.
    struct SlotListener {
        // Stays -1 when none of the ten ports could be taken; slot has a meaning only when fd is 0
        // or more.
        int fd { -1 };
        uint16_t slot { 0 };
        SlotListener()
        {
            // Each try gets a new socket, closed again if its port is taken. If slots 10 and 11
            // are busy, the third try binds k_slot_port_base + 12 and slot becomes 12.
            for (uint16_t s = 10; s <= 19; ++s) {
                // With SOCK_CLOEXEC a program executed from this process does not inherit the
                // listener, which would otherwise keep the port open after fd is closed here.
                int candidate = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<uint16_t>(session_state::k_slot_port_base + s));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::bind(candidate, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0 && ::listen(candidate, 4) == 0) {
                    fd = candidate;
                    slot = s;
                    return;
                }
                ::close(candidate);
            }
        }
        // Skips a descriptor already given up: a test that closes fd itself must set it to -1, or
        // this would close a number that may since belong to another file.
        ~SlotListener()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };

    TEST(SlotReadiness, EndsWhenTheSlotAnswersOrItsJobEndsAndNotBefore)
    {
        // Scripted rounds: index 0 holds what the probes say before the first pause, index 1 after
        // it, and so on.
        struct Case {
            char const* name;
            std::vector<bool> answers; // per round
            std::vector<bool> running;
            SlotWaitEnd end;
            size_t pauses;
        };
        // The pause counts pin down the order inside a round. In the fourth row, round 1 has both
        // an answer and an ended job, and ready must win, so the slot has to be asked before the
        // job. In the last row four rounds without an answer cost four pauses, the final round
        // included.
        Case cases[] = {
            { "answers at once", { true }, { true }, SlotWaitEnd::ready, 0 },
            { "answers on the third round while the job runs", { false, false, true }, { true, true, true }, SlotWaitEnd::ready, 2 },
            { "the job ends before the slot answers", { false, false }, { true, false }, SlotWaitEnd::job_ended, 1 },
            { "answers as its job ends: ready", { false, true }, { true, false }, SlotWaitEnd::ready, 1 },
            { "never answers, job runs on", { false, false, false, false }, { true, true, true, true }, SlotWaitEnd::gave_up, 4 },
        };
        for (auto const& c : cases) {
            size_t round = 0;
            size_t pauses = 0;
            // Past the end of a script its last entry repeats. After the fourth pause of the last
            // row round is 4, and the index is held at 3.
            auto at = [&](std::vector<bool> const& v) { return v[std::min(round, v.size() - 1)]; };
            // The probes refer to this iteration's counters, so each case starts from round 0.
            // Only pause moves the script on; asking a probe twice in one round gives the same
            // reply.
            SlotWaitProbes probes {
                .slot_answers = [&] { return at(c.answers); },
                .job_running = [&] { return at(c.running); },
                .pause = [&] { ++pauses, ++round; },
                .max_rounds = 4,
            };
            EXPECT_EQ(wait_for_slot(probes), c.end) << c.name;
            EXPECT_EQ(pauses, c.pauses) << c.name;
        }
    }

    TEST(SlotReadiness, ProbesTheRealLoopbackPortOfTheSlot)
    {
        SlotListener listener;
        ASSERT_GE(listener.fd, 0) << "no free dev slot port among slots 10 to 19";
        // With the job reported as ended throughout, a ready result can only come from the port
        // itself.
        auto job_gone = [] { return false; };
        SlotWaitProbes open {
            .slot_answers = [&] { return session_state::is_slot_open(listener.slot); },
            .job_running = job_gone,
            .pause = [] {},
            .max_rounds = 1,
        };
        EXPECT_EQ(wait_for_slot(open), SlotWaitEnd::ready);

        // The same slot once nobody listens: the ended job is what ends the wait.
        ::close(listener.fd);
        // Keeps the destructor from closing the descriptor a second time.
        listener.fd = -1;
        EXPECT_EQ(wait_for_slot(open), SlotWaitEnd::job_ended);
    }

    // More waiters than the blocking pool has threads, each answered by the shared waiter thread:
    // other blocking commands still answer meanwhile. A waiter ends when the page ends it as a job
    // (bash_bg_kill of its id), when the window that armed it closes, or when its dev job ends;
    // the dev job itself runs on.
    TEST(SlotReadiness, WaitersHoldNoPoolThreadAndEndWhenStoppedOrTheirWindowCloses)
    {
        namespace st = zv::shell::testing;
        namespace fs = std::filesystem;
        // The waiters need a slot that stays silent, or they would end as ready. The search runs
        // from 19 down to 10, the reverse of SlotListener's order.
        std::optional<uint16_t> closed;
        for (uint16_t s = 19; !closed && s >= 10; --s)
            if (!session_state::is_slot_open(s))
                closed = s;
        if (!closed)
            GTEST_SKIP() << "every dev slot from 10 to 19 answers on this machine";
        auto dir = fs::temp_directory_path() / ("zv-slot-waiters-" + std::to_string(::getpid()));
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "project");
        // Sets an environment variable for the length of the test, then puts back the old value,
        // or unsets it if there was none. Both instances are declared before the app, so the app
        // is destroyed while the temporary paths still hold.
        struct KeptVariable {
            std::string name;
            std::optional<std::string> value;
            KeptVariable(std::string n, fs::path const& set)
                : name(std::move(n))
            {
                if (char const* v = std::getenv(name.c_str()))
                    value = v;
                ::setenv(name.c_str(), set.c_str(), 1);
            }
            ~KeptVariable() { value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str()); }
        };
        KeptVariable home("HOME", dir / "home");
        KeptVariable data("XDG_DATA_HOME", dir / "data");
        shell::Context context;
        context.config.identifier = "com.example.slot-waiters";
        shell::AppBuilder builder;
        builder.invoke_handler(dispatch::dispatch_app_command);
        auto built = builder.build(std::move(context), std::make_unique<st::RecordingHost>());
        // Must come before the dereference below, which is undefined on a failed build.
        ASSERT_TRUE(built) << built.error().message;
        auto& app = **built;
        auto call = [&](std::string name, nlohmann::json body, std::string window = "main") {
            return st::start_call(app, std::move(name), body.dump(), std::move(window));
        };
        // Dev servers run out of the sandbox, with the user's consent for each.
        auto start_job = [&](std::string id, std::string command, bool confined = false) {
            auto project = (dir / "project").string();
            nlohmann::json args = { { "id", id }, { "command", command }, { "project_path", project } };
            if (!confined) {
                auto nonce = tools::issue_no_sandbox_consent(command, project);
                EXPECT_TRUE(nonce) << nonce.error().message;
                args["sandbox"] = false;
                args["no_sandbox_nonce"] = nonce.value_or("");
            }
            auto started = call("bash_bg_start", { { "args", args } });
            return st::wait_answer(started, std::chrono::seconds(120));
        };
        auto wait_on = [&](std::string job, std::string window) {
            return call("dev_slot_wait_ready", { { "slot", *closed }, { "jobId", job } }, std::move(window));
        };
        // Arming and ending happen on other threads, so the count is polled: 2400 sleeps of 50 ms
        // allow about 120 seconds. The match is exact; a count beyond n does not pass.
        auto armed_reaches = [](size_t n) {
            for (int i = 0; i < 2400 && armed_slot_waiters() != n; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return armed_slot_waiters() == n;
        };
        // Later counts are taken relative to this one, so a waiter already armed in the process
        // does not upset them.
        size_t const before = armed_slot_waiters();
        ASSERT_TRUE(start_job("bg-dev-a", "sleep 600").ok);
        ASSERT_TRUE(start_job("bg-dev-b", "sleep 600").ok);

        std::vector<std::future<st::Answer>> of_window;
        for (int i = 0; i < 40; ++i)
            of_window.push_back(wait_on("bg-dev-a", "main"));
        auto single = wait_on("bg-dev-b", "main");
        // 40 waiters on bg-dev-a and one on bg-dev-b. Without this wait the next command could be
        // answered before the waiters are in place, and would prove nothing.
        ASSERT_TRUE(armed_reaches(before + 41));
        // The pool is free: a blocking command answers while the 41 wait.
        auto other = start_job("bg-other", "true");
        EXPECT_TRUE(other.ok) << other.payload;

        // The page ends the waiter it watches as "<job>-ready"; its dev job still runs.
        auto killed = call("bash_bg_kill", { { "args", { { "id", "bg-dev-b-ready" } } } });
        auto kill_answer = st::wait_answer(killed, std::chrono::seconds(60));
        EXPECT_TRUE(kill_answer.ok) << kill_answer.payload;
        auto stopped = st::wait_answer(single, std::chrono::seconds(60));
        EXPECT_TRUE(stopped.ok);
        // A successful answer carries JSON text, hence the quotes inside the string.
        EXPECT_EQ(stopped.payload, "\"stopped\"");
        auto status = call("bash_bg_status", { { "args", { { "id", "bg-dev-b" } } } });
        auto running = st::wait_answer(status, std::chrono::seconds(60));
        ASSERT_TRUE(running.ok) << running.payload;
        EXPECT_EQ(running.value()["status"], "running");

        // The window that armed them closes: all its waiters end, nothing is left armed.
        st::BareWindow window(shell::WindowConfig { .label = "main" });
        shell::WindowEvent destroyed { shell::WindowEventKind::Destroyed };
        app::on_window_event_hook(window, destroyed);
        for (auto& f : of_window) {
            auto answer = st::wait_answer(f, std::chrono::seconds(60));
            EXPECT_EQ(answer.payload, "\"stopped\"");
        }
        EXPECT_TRUE(armed_reaches(before));

        // Twin: a waiter left alone ends with its dev job.
        auto alone = wait_on("bg-dev-a", "main");
        ASSERT_TRUE(armed_reaches(before + 1));
        auto kill_job = call("bash_bg_kill", { { "args", { { "id", "bg-dev-a" } } } });
        EXPECT_TRUE(st::wait_answer(kill_job, std::chrono::seconds(60)).ok);
        EXPECT_EQ(st::wait_answer(alone, std::chrono::seconds(120)).payload, "\"job_ended\"");

        // A dev server in the sandbox can never listen: no waiter, and the answer says why.
        auto confined = start_job("bg-dev-confined", "sleep 600", true);
        ASSERT_TRUE(confined.ok) << confined.payload;
        // The start answer tells whether the job was really confined. Where it was not, a line is
        // printed in place of GTEST_SKIP, which would return here and pass over the clean-up
        // below.
        if (confined.value()["sandbox"] == true) {
            auto asked = wait_on("bg-dev-confined", "main");
            auto refused = st::wait_answer(asked, std::chrono::seconds(60));
            EXPECT_FALSE(refused.ok);
            // An error payload is the bare message, without JSON quotes.
            EXPECT_EQ(refused.payload, "la sandbox refuse les sockets réseau : le serveur dev a besoin de la sandbox désactivée");
            EXPECT_EQ(armed_slot_waiters(), before);
        } else {
            std::cout << "[ SKIPPED  ] the sandboxed dev job: commands run unconfined on this machine\n";
        }
        // The jobs left are ended before the test goes, whose end would leave them running.
        for (std::string id : { "bg-dev-b", "bg-dev-confined" }) {
            auto kill = call("bash_bg_kill", { { "args", { { "id", id } } } });
            (void)st::wait_answer(kill, std::chrono::seconds(60));
            bool ended = false;
            // The kill answer is not taken as proof of the end: the status is asked up to 1200
            // times, 50 ms apart.
            for (int i = 0; i < 1200 && !ended; ++i) {
                auto asked = call("bash_bg_status", { { "args", { { "id", id } } } });
                auto answer = st::wait_answer(asked, std::chrono::seconds(60));
                // A failed status answer counts as ended too, and is tested first so that its
                // payload is not read as a job's status.
                ended = !answer.ok || answer.value()["status"] != "running";
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(ended) << id;
        }
        std::error_code ec;
        // With the error code given, a folder that cannot be removed does not throw and fail the
        // test.
        fs::remove_all(dir, ec);
    }

} // namespace
} // namespace zv::dev_readiness
