// The four append-only journals after a write that was cut: a last line left without its line
// feed (a kill during the write) does not swallow the next acknowledged line, and a write the
// disk refuses part of leaves the file as it was.
#include <park_events/journal.hpp>
#include <telemetry/network_audit.hpp>
#include <telemetry/network_audit_event.hpp>
#include <telemetry/sse_diag.hpp>
#include <webview_watch/heartbeat_journal.hpp>

#include <zv_test/temp_home.hpp>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using nlohmann::json;
using zv::test::read_text;
using zv::test::TempHome;
namespace fs = std::filesystem;

namespace {

struct JournalCase {
    char const* name;
    std::function<fs::path(TempHome const&)> file;
    // Appends one line that carries `marker`.
    std::function<zv::Result<void>(TempHome const&, int marker)> append;
    // Whether a line of the file, read as its reader reads it, is the one that carried `marker`.
    std::function<bool(std::string const& line, int marker)> holds;
};

bool json_holds(std::string const& line, char const* key, int marker)
{
    auto value = json::parse(line, nullptr, false);
    return value.is_object() && value.contains(key) && value[key] == marker;
}

std::vector<JournalCase> journals()
{
    return {
        { "park events", [](TempHome const& t) { return t.dot() / "park-events.jsonl"; },
            [](TempHome const&, int marker) { return zv::park_events::append_park_event_line(json { { "event", "e" }, { "marker", marker } }); },
            [](std::string const& line, int marker) { return json_holds(line, "marker", marker); } },
        { "network audit", [](TempHome const& t) { return t.root() / "network-activity.jsonl"; },
            [](TempHome const& t, int marker) {
                zv::telemetry::NetworkAuditEvent event { "2026-01-01T00:00:00Z", "c-" + std::to_string(marker), "attempt", "web-fetch",
                    "f", "https://h", "GET", std::nullopt, std::nullopt, std::nullopt, std::nullopt };
                auto path = t.root() / "network-activity.jsonl";
                return zv::telemetry::append_network_audit_batch({ event }, [path]() -> zv::Result<fs::path> { return path; });
            },
            [](std::string const& line, int marker) {
                auto event = zv::telemetry::read_network_audit_line(line);
                return event && event->correlation_id == "c-" + std::to_string(marker);
            } },
        { "web-view heartbeat", [](TempHome const& t) { return t.dot() / "webview-heartbeat.jsonl"; },
            [](TempHome const& t, int marker) {
                return zv::webview_watch::write_heartbeat_journal_in(t.home(), json { { "marker", marker } }, 1000, true, false);
            },
            [](std::string const& line, int marker) { return json_holds(line, "marker", marker); } },
        { "stream diagnostics", [](TempHome const& t) { return t.dot() / "sse-diag.jsonl"; },
            [](TempHome const&, int marker) { return zv::telemetry::append_sse_diag(json { { "marker", marker } }, "1.0.0"); },
            [](std::string const& line, int marker) { return json_holds(line, "marker", marker); } },
    };
}

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Runs the append in a child whose files may not grow past `limit` bytes; answers whether the
// append reported success.
bool appended_under_size_limit(JournalCase const& journal, TempHome const& home, rlim_t limit, int marker)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // The write must fail with EFBIG rather than end the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit size { limit, limit };
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            ::_exit(3);
        ::_exit(journal.append(home, marker) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(JournalTail, ALineAfterATornLastLineIsReadable)
{
    for (auto const& journal : journals()) {
        SCOPED_TRACE(journal.name);
        TempHome home("zv-journal-tail");
        ASSERT_TRUE(journal.append(home, 1));
        auto const file = journal.file(home);
        // The last write was cut halfway through its line.
        auto const whole = read_text(file);
        auto const torn = whole.substr(0, whole.size() / 2);
        { std::ofstream(file, std::ios::app | std::ios::binary) << torn; }

        ASSERT_TRUE(journal.append(home, 2));
        auto lines = lines_of(read_text(file));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(journal.holds(lines[0], 1)) << lines[0];
        EXPECT_EQ(lines[1], torn);
        EXPECT_TRUE(journal.holds(lines[2], 2)) << lines[2];
        EXPECT_TRUE(read_text(file).ends_with('\n'));
    }
}

TEST(JournalTail, AWriteTheDiskRefusesLeavesTheFileAsItWas)
{
    struct Room {
        char const* what;
        rlim_t bytes; // what the file may still grow by
    } const rooms[] = { { "no room at all", 0 }, { "room for part of the line", 7 } };
    for (auto const& journal : journals()) {
        for (auto const& room : rooms) {
            SCOPED_TRACE(std::string(journal.name) + ", " + room.what);
            TempHome home("zv-journal-full");
            ASSERT_TRUE(journal.append(home, 1));
            auto const file = journal.file(home);
            auto const before = read_text(file);
            EXPECT_FALSE(appended_under_size_limit(journal, home, before.size() + room.bytes, 2));
            EXPECT_EQ(read_text(file), before);

            // The twin: with room again, the next line follows the last whole one.
            ASSERT_TRUE(journal.append(home, 3));
            auto lines = lines_of(read_text(file));
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_TRUE(journal.holds(lines[0], 1)) << lines[0];
            EXPECT_TRUE(journal.holds(lines[1], 3)) << lines[1];
        }
    }
}

TEST(JournalTail, AWholeJournalGainsExactlyTheNewLine)
{
    for (auto const& journal : journals()) {
        SCOPED_TRACE(journal.name);
        TempHome home("zv-journal-clean");
        ASSERT_TRUE(journal.append(home, 1));
        auto const file = journal.file(home);
        auto const before = read_text(file);
        // A roomy limit: the same child road as above, where the disk takes the whole line.
        EXPECT_TRUE(appended_under_size_limit(journal, home, before.size() + 4096, 2));
        auto const after = read_text(file);
        ASSERT_TRUE(after.starts_with(before));
        auto added = lines_of(after.substr(before.size()));
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(journal.holds(added[0], 2)) << added[0];
        EXPECT_TRUE(after.ends_with('\n'));
    }
}
