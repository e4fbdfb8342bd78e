/*
 * Drives the helper client against a scripted fake helper that runs as a real child process. A
 * test plants the reply lines with `answer_op` or `answer_step`, sends a request through
 * `helper_request`, then checks the outcome text, the recorded process ids and the request lines
 * received. A slot keeps its process from one request to the next, so comparing process ids shows
 * whether a helper was kept, replaced or ended. The `Reaper` fixture adds log capture for the
 * tests on unloading idle helpers. Environment variables, the recorded executable path and the
 * idle switch are shared by the whole process, so a test that changes one affects what runs after
 * it.
 */
#include <stt_adapter/helper.hpp>

#include "fake_helper.hpp"
#include "helper_process.hpp"

#include <core/json/writer.hpp>

#include <gtest/gtest.h>
#include <regex>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

using namespace zv;
using namespace zv::stt_adapter;
using fake::FakeHelper;
namespace fs = std::filesystem;

namespace {

// Folds success and failure into one string, so a table row needs a single expected column. The
// payload is written as JSON, so a text payload keeps its quotes: `next` is expected as `"next"`.
std::string outcome(Result<json::Value> const& r) { return r ? json::write(*r) : "ERR " + r.error().message; }

// Sends on the batch slot with a fixed payload, since the tests that use it look at the reply and
// the process. The default handler is an empty function, which is the case of a caller that wants
// no events.
Result<json::Value> status_request(HelperEventHandler const& on_event = {})
{
    json::Object payload;
    payload["model"] = "m";
    return helper_request(Slot::Batch, "status", std::move(payload), on_event);
}

} // namespace

// Each row makes two requests: the first gets the line under test, the second shows whether the
// same process is still there to answer. A line that decodes as JSON keeps the helper even when
// the reply is refused. End of output, undecodable text and invalid UTF-8 cost it its place,
// because what follows on that stream can no longer be matched to a request.
TEST_F(FakeHelper, EachLineFormAndFailureGivesItsMessage)
{
    struct Row {
        std::string label;
        std::string lines;
        std::string expected;
        // True when the follow-up request must add no process id, false when it must add exactly
        // one.
        bool helper_kept;
    };
    std::vector<Row> const rows {
        { "crlf", "{\"ok\":true,\"payload\":{\"a\":1}}\r\n", R"({"a":1})", true },
        { "blank and padded lines", "\n   \n\t {\"ok\":true,\"payload\":2}  \n", "2", true },
        { "ok without payload", "{\"ok\":true}\n", "null", true },
        { "ok false without error", "{\"ok\":false}\n", "ERR helper_error: helper error", true },
        { "numeric code", "{\"ok\":false,\"error\":{\"code\":7,\"message\":\"disque plein\"}}\n", "ERR helper_error: disque plein", true },
        { "error not an object", "{\"ok\":false,\"error\":\"x\"}\n", "ERR helper_error: helper error", true },
        { "ok as text", "{\"ok\":\"true\",\"payload\":1}\n", "ERR helper_error: helper error", true },
        { "event that is not text is the reply", "{\"event\":5,\"ok\":true,\"payload\":\"r\"}\n", R"("r")", true },
        { "reply not an object", "[1]\n", "ERR helper_error: helper error", true },
        { "exit mid-request", "", "ERR helper closed stdout", false },
        { "garbage", "not json\n{\"ok\":true,\"payload\":\"late\"}\n", "ERR helper JSONL decode: ", false },
        { "two values on a line", "{\"ok\":true} {\"ok\":true}\n", "ERR helper JSONL decode: ", false },
        { "invalid UTF-8", "{\"ok\":true,\"payload\":\"\xff\"}\n", "ERR read helper stdout: stream did not contain valid UTF-8", false },
    };
    // Steps are numbered over the whole test and carry on across a replaced process, so the
    // counter is not reset per row: the first row uses steps 1 and 2, the second 3 and 4.
    int step = 0;
    for (auto const& row : rows) {
        answer_step(++step, row.lines);
        auto got = outcome(status_request());
        // Only the start is compared, because a decode error goes on with the parser's own detail
        // and the line.
        EXPECT_TRUE(got.starts_with(row.expected)) << row.label << ": " << got;
        // Counted after the first answer, so that the start made by the very first request is not
        // taken for a replacement.
        auto before = pids().size();
        // A helper that is kept answers the next request itself; a discarded one is replaced.
        answer_step(++step, "{\"ok\":true,\"payload\":\"next\"}\n");
        EXPECT_EQ(outcome(status_request()), R"("next")") << row.label;
        EXPECT_EQ(pids().size() - before, row.helper_kept ? 0u : 1u) << row.label;
    }
}

TEST_F(FakeHelper, DecodeFailureNamesTheTrimmedLine)
{
    answer_step(1, "  {\"ok\":tru  \n");
    auto got = outcome(status_request());
    // `regex_match` must cover the whole text, so a space left at either end of the quoted line
    // would fail here.
    EXPECT_TRUE(std::regex_match(got, std::regex(R"(ERR helper JSONL decode: .+; line=\{"ok":tru)"))) << got;
}

TEST_F(FakeHelper, EventsReachTheHandlerInOrderBeforeTheReply)
{
    // Three events come ahead of the reply. The one without a payload must reach the handler as
    // null, just like the one whose payload is null, and the `extra` key is not passed on.
    answer_op("status",
        "{\"event\":\"progress\",\"payload\":{\"n\":1}}\n"
        "{\"event\":\"other\"}\n"
        "{\"event\":\"progress\",\"payload\":null,\"extra\":1}\n"
        "{\"ok\":true}\n");
    std::vector<std::string> seen;
    // The handler runs during the call and captures `seen` by reference, so the list is complete
    // once `status_request` returns.
    auto got = status_request([&](std::string const& name, json::Value const& payload) { seen.push_back(name + " " + json::write(payload)); });
    EXPECT_EQ(outcome(got), "null");
    EXPECT_EQ(seen, (std::vector<std::string> { R"(progress {"n":1})", "other null", "progress null" }));
    // Without a handler the events are dropped and the reply still comes.
    EXPECT_EQ(outcome(status_request()), "null");
}

// The keys go in as `zeta` then `alpha` and must come out sorted, with the accented letter written
// as itself and not as an escape.
TEST_F(FakeHelper, RequestLineHasSortedKeysVersionAndWallClockId)
{
    answer_op("status", "{\"ok\":true}\n");
    json::Object payload;
    payload["zeta"] = 1;
    payload["alpha"] = "é";
    // Read before the request, in nanoseconds, as the lower bound for the number in the request
    // id.
    auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(helper_request(Slot::Batch, "status", std::move(payload)));
    auto lines = requests();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch id;
    // The match covers the whole line, which also fixes the order of the outer keys and the
    // absence of spaces. The raw string needs its `re` delimiter because the pattern itself
    // contains a closing parenthesis followed by a quote.
    ASSERT_TRUE(std::regex_match(lines[0], id, std::regex(R"re(\{"op":"status","payload":\{"alpha":"é","zeta":1\},"protocol_version":1,"request_id":"stt-([1-9][0-9]*)"\})re")))
        << lines[0];
    EXPECT_GE(std::stoll(id[1]), before);
}

// Each row breaks the configured path, checks the exact message, then restores the path and
// expects an answer. A failed start must therefore leave nothing in the slot that would block the
// next one.
TEST_F(FakeHelper, MissingOrUnstartableHelperLeavesTheSlotEmpty)
{
    // Present but without the right to execute, so the failure comes from the start itself and
    // carries the system's error 13.
    put("not-executable", "#!/bin/sh\n");
    struct Row {
        std::string bin;
        std::string expected;
    };
    std::vector<Row> const rows {
        { (m_dir / "absent").string(), "ERR local-stt helper not found at ZENTROVA_STT_LOCAL_BIN=" + (m_dir / "absent").string() },
        { "", "ERR local-stt helper not found at ZENTROVA_STT_LOCAL_BIN=" },
        { "bin/zentrova-stt-local", "ERR local-stt helper not taken from a relative ZENTROVA_STT_LOCAL_BIN=bin/zentrova-stt-local" },
        { (m_dir / "not-executable").string(), "ERR spawn " + (m_dir / "not-executable").string() + ": Permission denied (os error 13)" },
    };
    answer_op("status", "{\"ok\":true,\"payload\":1}\n");
    for (auto const& row : rows) {
        ::setenv("ZENTROVA_STT_LOCAL_BIN", row.bin.c_str(), 1);
        EXPECT_EQ(outcome(status_request()), row.expected);
        // Read at each start: the next request finds the helper again.
        ::setenv("ZENTROVA_STT_LOCAL_BIN", m_bin.c_str(), 1);
        EXPECT_EQ(outcome(status_request()), "1");
        // Without this the helper just started would answer the next row's first request, and that
        // row's path would never be read.
        unload_helpers();
    }
}

// The same request fails, then succeeds once the file is copied, all in one process: a failed
// lookup must not be remembered.
TEST_F(FakeHelper, HelperCopiedBesideTheExecutableIsFoundWithoutRestart)
{
    ::unsetenv("ZENTROVA_STT_LOCAL_BIN");
    auto app_dir = m_dir / "app";
    fs::create_directories(app_dir);
    // Only the folder of this path matters here; no file of that name is created.
    record_executable_path(app_dir / "zentrova-desktop");
    answer_op("status", "{\"ok\":true,\"payload\":\"beside\"}\n");
    EXPECT_EQ(outcome(status_request()),
        "ERR local-stt helper unavailable: set ZENTROVA_STT_LOCAL_BIN or install zentrova-stt-local next to Zentrova");
    fs::copy_file(m_bin, app_dir / "zentrova-stt-local");
    // Its folder is the app folder, so it answers from there.
    fs::copy_file(m_dir / "status.jsonl", app_dir / "status.jsonl");
    EXPECT_EQ(outcome(status_request()), R"("beside")");
    // A path set in the environment wins, with no fall-back to the installed helper.
    ::setenv("ZENTROVA_STT_LOCAL_BIN", (m_dir / "gone").c_str(), 1);
    // A running helper would go on answering whatever the variable says, so it has to be ended
    // before the new path can be tried.
    unload_helpers();
    EXPECT_TRUE(outcome(status_request()).starts_with("ERR local-stt helper not found at"));
    // The recorded path outlives the test, so it is emptied for the tests that follow.
    record_executable_path({});
}

TEST_F(FakeHelper, HelperThatExitsBetweenRequestsIsReplacedSilently)
{
    answer_step(1, "{\"ok\":true,\"payload\":1}\n");
    // Makes the fake helper exit once it has answered step 1, so its end falls between two
    // requests.
    put("step-1.exit");
    answer_step(2, "{\"ok\":true,\"payload\":2}\n");
    EXPECT_EQ(outcome(status_request()), "1");
    ASSERT_EQ(pids().size(), 1u);
    pid_t first = pids()[0];
    // State `Z` is a process that has ended and has not been waited for. Sending the second
    // request before that point could still find the first helper alive.
    ASSERT_TRUE(eventually([&] { return process_state(first) == 'Z'; }));
    EXPECT_EQ(outcome(status_request()), "2");
    EXPECT_EQ(pids().size(), 2u);
    // State 0 means that no such process exists any more, so the replacement also collected the
    // old one's exit status.
    EXPECT_EQ(process_state(first), 0) << "the ended helper was reaped";
}

// The fake helper goes on running after its input is closed, so only a kill can end it. The
// undecodable line is what gets it discarded.
TEST_F(FakeHelper, DiscardedHelperIgnoringEndOfInputIsKilledAndReaped)
{
    put("ignore-eof");
    answer_step(1, "garbage\n");
    EXPECT_TRUE(outcome(status_request()).starts_with("ERR helper JSONL decode"));
    ASSERT_EQ(pids().size(), 1u);
    pid_t discarded = pids()[0];
    // The caller got its answer at once; the ending happens aside, kill and wait included.
    EXPECT_NE(process_state(discarded), 0);
    // Polled, because the ending runs apart from the request that caused it. A zombie would still
    // show a state, so 0 proves the wait as well as the kill.
    EXPECT_TRUE(eventually([&] { return process_state(discarded) == 0; }));
}

// Four million bytes are far more than a pipe holds by default. If nothing drained standard error,
// the helper would block while writing it and the reply would never come.
TEST_F(FakeHelper, ChattyStandardErrorNeverBlocksTheExchange)
{
    put("stderr-bytes", "4000000");
    answer_op("status", "{\"ok\":true,\"payload\":\"fine\"}\n");
    EXPECT_EQ(outcome(status_request()), R"("fine")");
    EXPECT_EQ(outcome(status_request()), R"("fine")");
}

// The variable is in seconds and the result in milliseconds. Text that is not a whole unsigned
// number falls back to 600000; surrounding blanks and a leading plus are accepted, so ` 42`
// followed by a tab gives 42 * 1000 = 42000.
TEST(HelperIdleLimit, ReadFromTheEnvironmentAtEachCall)
{
    struct Row {
        char const* value;
        uint64_t expected;
    };
    // The last large values mark the edge: 18446744073709551615 still fits 64 bits and its product
    // with 1000 is held at the maximum, while one more no longer parses and gives the default.
    Row const rows[] = {
        { nullptr, 600000 },
        { "0", 0 },
        { " 42\t", 42000 },
        { "+7", 7000 },
        { "+", 600000 },
        { "", 600000 },
        { "-1", 600000 },
        { "1.5", 600000 },
        { "abc", 600000 },
        { "18446744073709551615", UINT64_MAX },
        { "18446744073709551616", 600000 },
        { "\xff", 600000 },
    };
    for (auto const& row : rows) {
        // A null value stands for an unset variable, which `setenv` cannot express.
        if (row.value)
            ::setenv("ZENTROVA_STT_HELPER_IDLE_SECS", row.value, 1);
        else
            ::unsetenv("ZENTROVA_STT_HELPER_IDLE_SECS");
        EXPECT_EQ(helper_idle_ms(), row.expected) << (row.value ? row.value : "unset");
    }
    // The switch wins over the variable: with 5 seconds set, the limit is 0 and not 5000.
    set_idle_unload_enabled(false);
    ::setenv("ZENTROVA_STT_HELPER_IDLE_SECS", "5", 1);
    EXPECT_EQ(helper_idle_ms(), 0u);
    // The switch belongs to the process, so it is put back for the other tests.
    set_idle_unload_enabled(true);
    ::unsetenv("ZENTROVA_STT_HELPER_IDLE_SECS");
}

// Adds to the fake helper a log sink that can be searched, and answers planted for both slots.
class Reaper : public FakeHelper {
protected:
    void SetUp() override
    {
        FakeHelper::SetUp();
        // Keeps the last 64 messages; older ones are overwritten, so a test that logs more could
        // miss an early line.
        m_log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        spdlog::default_logger()->sinks().push_back(m_log);
        answer_op("status", "{\"ok\":true}\n");
        answer_op("stream_start", "{\"ok\":true}\n");
    }
    void TearDown() override
    {
        auto& sinks = spdlog::default_logger()->sinks();
        // The default logger outlives the fixture. Only this test's sink is taken out, and the
        // others stay in place.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_log), sinks.end());
        FakeHelper::TearDown();
    }
    std::vector<std::string> log() { return m_log->last_formatted(); }
    bool logged(std::string const& text)
    {
        // A formatted line also carries the time and level, hence the search for a part of it.
        for (auto const& line : log())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_log;
};

// Both slots go idle under a limit of one second, but only the batch helper may be ended while the
// stream is marked open.
TEST_F(Reaper, IdleBatchHelperGoesWhileTheOpenStreamStays)
{
    ::setenv("ZENTROVA_STT_HELPER_IDLE_SECS", "1", 1);
    // A short tick lets the background reaper notice an expired limit within the time the test is
    // ready to wait.
    set_reaper_tick(std::chrono::milliseconds(50));
    ASSERT_TRUE(status_request());
    ASSERT_TRUE(helper_request(Slot::Stream, "stream_start", json::Object {}));
    set_stream_open(true);
    ASSERT_EQ(pids().size(), 2u);
    // Process ids are listed in order of start, and the batch request was made first.
    pid_t batch = pids()[0], stream = pids()[1];
    EXPECT_TRUE(eventually([&] { return process_state(batch) == 0; }));
    // Waited for separately, since the message may be logged a moment after the process is gone.
    EXPECT_TRUE(eventually([&] { return logged("[stt-local] helper 'batch' déchargé après 1 s d'inactivité"); }));
    // Ended by the closing of its input: no kill was needed.
    EXPECT_EQ(pids("ended"), std::vector<pid_t> { batch });
    // Well past the idle value, the open stream keeps its helper (five minutes at least).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NE(process_state(stream), 0);
    EXPECT_TRUE(stream_open());
    // Once the stream is closed the usual limit applies again.
    set_stream_open(false);
    EXPECT_TRUE(eventually([&] { return process_state(stream) == 0; }));
    EXPECT_TRUE(logged("[stt-local] helper 'stream' déchargé après 1 s d'inactivité"));
}

// Checks the two ways to turn unloading off, one after the other, on the same helper.
TEST_F(Reaper, SwitchedOffOrZeroNeverUnloads)
{
    set_reaper_tick(std::chrono::milliseconds(50));
    ::setenv("ZENTROVA_STT_HELPER_IDLE_SECS", "1", 1);
    set_idle_unload_enabled(false);
    ASSERT_TRUE(status_request());
    pid_t batch = pids()[0];
    // Half a second past the one-second limit and about thirty ticks, so a working limit would
    // have ended the helper by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NE(process_state(batch), 0);
    set_idle_unload_enabled(true);
    ::setenv("ZENTROVA_STT_HELPER_IDLE_SECS", "0", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The helper has now been idle for some three seconds; a limit of 0 means none, not one that
    // has already expired.
    EXPECT_NE(process_state(batch), 0);
    EXPECT_FALSE(logged("déchargé"));
}

TEST_F(Reaper, HelperIgnoringEndOfInputIsKilledAfterItsGrace)
{
    put("ignore-eof");
    ASSERT_TRUE(status_request());
    pid_t batch = pids()[0];
    // Makes the idle time exceed the limit of 1 ms passed below; otherwise the call could find the
    // slot too recently used.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto started = std::chrono::steady_clock::now();
    reap_idle_helper(Slot::Batch, 1);
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the helper was given at least 1.5 s to leave by itself before the
    // kill. The call returns only after the ending, so the state is read without polling.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(process_state(batch), 0) << "killed and reaped, no zombie";
    // The fake helper records an orderly end itself, which a killed process cannot do.
    EXPECT_TRUE(pids("ended").empty());
    // The next request starts a new helper.
    ASSERT_TRUE(status_request());
    EXPECT_EQ(pids().size(), 2u);
}

TEST_F(Reaper, SlotInUseOrRecentlyUsedIsLeftAlone)
{
    answer_op("status", "{\"ok\":true}\n");
    // Holds the reply back until the `go` file appears, which keeps the slot in use for as long as
    // the test needs.
    put("status.hold");
    std::thread busy([&] { EXPECT_TRUE(status_request()); });
    // Once the helper has received the request line, the exchange is certainly under way.
    ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must return without waiting for the slot: `go` is planted only afterwards, so a reaper that
    // waited would hang the test.
    reap_idle_helper(Slot::Batch, 1);
    put("go");
    busy.join();
    EXPECT_NE(process_state(pids()[0]), 0);
    // Idle counts from the last reply.
    reap_idle_helper(Slot::Batch, 60000);
    EXPECT_NE(process_state(pids()[0]), 0);
}

TEST_F(FakeHelper, FaultInsideAnExchangeBreaksItsSlotOnly)
{
    // In a process of its own: the broken slot stays broken for the rest of the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The event comes before the reply, so the throwing handler is called in the middle of the
    // exchange.
    answer_op("stream_push", "{\"event\":\"e\"}\n{\"ok\":true}\n");
    answer_op("status", "{\"ok\":true,\"payload\":1}\n");
    // The child process gathers three results: the next stream request is refused, the reaper
    // leaves that helper alone, and the batch slot still answers. They are folded into the exit
    // code because a failed expectation inside the child would not reach the parent's report.
    EXPECT_EXIT(
        {
            try {
                (void)helper_request(Slot::Stream, "stream_push", json::Object {},
                    [](std::string const&, json::Value const&) { throw std::runtime_error("fault"); });
            } catch (std::exception const&) {
            }
            auto again = helper_request(Slot::Stream, "stream_push", json::Object {});
            pid_t stream = pids().back();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            reap_idle_helper(Slot::Stream, 1);
            bool refused = !again && again.error().message == "helper mutex empoisonné";
            bool left_alone = process_state(stream) != 0;
            bool batch_works = outcome(status_request()) == "1";
            std::_Exit(refused && left_alone && batch_works ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What starts is the file that was judged: a program put at the helper's name after the
// judgment (here between the two steps, which a real start leaves no room for) never runs.
TEST_F(FakeHelper, TheFileThatStartsIsTheOneJudged)
{
    answer_op("status", "{\"ok\":true,\"payload\":\"judged\"}\n");
    auto place = locate_stt_helper({});
    ASSERT_TRUE(place) << place.error().message;
    // The configured path is resolved to its canonical form before the file is judged.
    EXPECT_EQ(place->resolved, fs::canonical(m_bin));
    auto judged = judge_stt_helper(*place);
    ASSERT_TRUE(judged) << judged.error().message;

    // Answers with a different payload, so the reply shows which of the two files ran.
    put("swapped", "#!/bin/sh\necho '{\"ok\":true,\"payload\":\"swapped\"}'\n");
    fs::permissions(m_dir / "swapped", fs::perms::owner_all);
    // The rename gives the name to the new file, while the descriptor in `judged` still refers to
    // the old one.
    fs::rename(m_dir / "swapped", m_bin);

    // Starts from the descriptor; the path is passed along with it and by now names the other
    // file.
    auto helper = HelperProcess::spawn(*judged, place->resolved, "batch");
    ::close(*judged);
    ASSERT_TRUE(helper) << helper.error().message;
    ASSERT_TRUE(helper->write_all("{\"op\":\"status\",\"payload\":{}}\n"));
    auto line = helper->read_line();
    // Two layers are checked: the read did not fail, and it gave a line and not the end of the
    // output.
    ASSERT_TRUE(line && *line);
    EXPECT_EQ(**line, "{\"ok\":true,\"payload\":\"judged\"}");
    helper->end();
}
