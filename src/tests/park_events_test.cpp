/*
 * Drives the park-event journal against real files in a temporary home. Most tests append through
 * append_park_event_line or record_park_event, then read back the journal, its ".1" older
 * generation or the file modes. The query test works the other way: it plants both generations by
 * hand and asks park_events_recent for them. The rest covers a missing home, two processes
 * rotating at once, and the hiding of values in database error texts before they reach the disk.
 */
#include <park_events/journal.hpp>

#include <core/fs.hpp>
#include <zv_test/temp_home.hpp>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zv::park_events;
using nlohmann::json;

namespace {

class ParkEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must name the same file the journal derives from the home; the tests plant and read it
        // directly.
        m_file = m_home / ".kelvra" / "park-events.jsonl";
    }

    // Parses strictly: a torn or interleaved line makes json::parse throw and fails the test. A
    // missing file gives an empty vector.
    std::vector<json> lines(std::filesystem::path const& file) const
    {
        std::vector<json> out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            out.push_back(json::parse(line));
        return out;
    }
    // Writes exactly `bytes` bytes, replacing what was there, so a test can sit on either side of
    // the rotation bound. The filler is not JSON, so lines() throws on a file that still holds it.
    void fill(std::filesystem::path const& file, size_t bytes) const
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::string chunk(bytes, 'x');
        out << chunk;
    }

    zv::test::TempHome m_temp { "zv-park" };
    // Initialised from m_temp, so it has to stay declared after it.
    std::filesystem::path const m_home = m_temp.home();
    std::filesystem::path m_file;
};

} // namespace

TEST_F(ParkEvents, EnrichesObjectsButKeepsTheirOwnValuesAndSortsKeys)
{
    ASSERT_TRUE(append_park_event_line(json { { "event", "page" }, { "pid", 7 }, { "slot", 0 }, { "detail", { { "b", 1 }, { "a", 2 } } } }));
    ASSERT_TRUE(append_park_event_line(json::array({ 1, 2 })));
    auto text = zv::fs::read_file(m_file).value();
    auto first = text.substr(0, text.find('\n'));
    // Keys come out sorted at both levels: "b" was given before "a" in detail and is written after
    // it. The caller's pid 7 survives the enrichment. The prefix stops at run_id, whose value
    // differs between runs.
    EXPECT_TRUE(first.starts_with(R"({"app":"unknown","app_version":"unknown","detail":{"a":2,"b":1},"event":"page","pid":7,"run_id":")")) << first;
    auto parsed = json::parse(first);
    EXPECT_EQ(parsed["slot"], 0);
    EXPECT_EQ(parsed["run_id"].get<std::string>().size(), 12u);
    EXPECT_EQ(parsed["run_id"], run_id());
    EXPECT_TRUE(parsed["ts_server_ms"].get<uint64_t>() > 0);
    // A value that is not an object has nowhere to take the extra fields and is written as it
    // stands, still as one line.
    EXPECT_EQ(text.substr(text.find('\n') + 1), "[1,2]\n");
}

TEST_F(ParkEvents, RotatesOnlyPastTheByteBound)
{
    // Exactly at the bound nothing rotates: the size is judged before the append, so the line may
    // carry the file past it.
    fill(m_file, k_rotate_above_bytes);
    record_park_event("a", nullptr);
    EXPECT_FALSE(std::filesystem::exists(m_file.string() + ".1"));
    EXPECT_GT(std::filesystem::file_size(m_file), k_rotate_above_bytes);

    // An older generation is already there, 10 bytes long. Rotation has to replace it, not append
    // to it, so ".1" ends at the bound plus one.
    fill(m_file.string() + ".1", 10);
    fill(m_file, k_rotate_above_bytes + 1);
    record_park_event("b", nullptr);
    EXPECT_EQ(std::filesystem::file_size(m_file.string() + ".1"), k_rotate_above_bytes + 1);
    ASSERT_EQ(lines(m_file).size(), 1u);
    EXPECT_EQ(lines(m_file)[0]["event"], "b");
}

TEST_F(ParkEvents, ConcurrentWritersKeepTheOlderGeneration)
{
    // One byte over, so whichever process appends first must rotate. If the second rotated too,
    // the short new journal would replace the big ".1" and the size check below would fail.
    fill(m_file, k_rotate_above_bytes + 1);
    // Two processes race through rotation: exactly one rotates, the other appends after it.
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int n = 0; n < 50; ++n)
                record_park_event("racer", n);
            // Leaves without returning into the test body or running static destructors, which
            // belong to the parent.
            std::_Exit(0);
        }
        children.push_back(pid);
    }
    for (auto pid : children) {
        int status;
        ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(std::filesystem::file_size(m_file.string() + ".1"), k_rotate_above_bytes + 1);
    // 2 processes times 50 events: no line lost to the rotation, and each one parses whole.
    EXPECT_EQ(lines(m_file).size(), 100u);
}

TEST_F(ParkEvents, RecentQueryReturnsThisBuildsNewestEvents)
{
    std::filesystem::create_directories(m_file.parent_path());
    {
        std::ofstream old(m_file.string() + ".1");
        old << R"({"app":"unknown","event":"old"})" << "\n";
        old << R"({"app":"dev","event":"other build"})" << "\n";
    }
    {
        std::ofstream cur(m_file);
        // Two objects run together on one line are both recovered. On the next line, reading stops
        // at the garbage: "c" counts, "lost" does not.
        cur << R"({"app":"unknown","event":"a"}{"app":"unknown","event":"b"})" << "\n";
        cur << R"({"app":"unknown","event":"c"} garbage {"app":"unknown","event":"lost"})" << "\r\n";
        cur << R"("not an object")" << "\n";
        // An unfinished last line, as a write cut short would leave it, is skipped without failing
        // the query.
        cur << R"({"app":"unknown","event":"partial)";
    }
    auto all = park_events_recent(std::nullopt).value();
    EXPECT_EQ(all["limit"], 500);
    // "old", "a", "b" and "c"; the event whose app is "dev" is filtered out before counting.
    EXPECT_EQ(all["total_matching"], 4);
    EXPECT_EQ(all["truncated"], false);
    EXPECT_EQ(all["source"], "~/.kelvra/park-events.jsonl");
    std::vector<std::string> events;
    for (auto const& e : all["events"])
        events.push_back(e["event"]);
    // Oldest first, with the rotated generation ahead of the current one.
    EXPECT_EQ(events, (std::vector<std::string> { "old", "a", "b", "c" }));

    // A limit of 0 is raised to 1 and keeps the newest event; 3 of the 4 matches are left out,
    // hence truncated. At the other end, 5000 is lowered to 1000.
    auto one = park_events_recent(0).value();
    EXPECT_EQ(one["limit"], 1);
    EXPECT_EQ(one["included_event_count"], 1);
    EXPECT_EQ(one["events"][0]["event"], "c");
    EXPECT_EQ(one["truncated"], true);
    EXPECT_EQ(park_events_recent(5000).value()["limit"], 1000);
}

TEST_F(ParkEvents, WithoutAHomeEveryAppendFailsQuietly)
{
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOMEDRIVE");
    ::unsetenv("HOMEPATH");
    auto appended = append_park_event_line(json::object());
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message, "HOME unavailable");
    ::testing::internal::CaptureStderr();
    record_park_event("lost", nullptr);
    // record_park_event returns nothing to its caller; the failure shows up as this one line on
    // stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[park-events] append lost failed: HOME unavailable\n");
}

TEST_F(ParkEvents, TheJournalAndItsFolderAreTheUsersAloneEvenUnderAnOpenUmask)
{
    struct stat st {};
    // A path that cannot be read gives 0, which matches none of the expected modes.
    auto mode_of = [&](std::filesystem::path const& path) {
        return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0u;
    };
    // Under this mask the usual creation modes would give 0755 and 0644, so the private modes
    // below must be set by the journal itself.
    auto old_mask = ::umask(022);
    // A fresh home: the journal's first line makes the folder.
    ASSERT_TRUE(append_park_event_line(json { { "event", "first" } }));
    EXPECT_EQ(mode_of(m_file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(m_file), 0600u);
    EXPECT_EQ(mode_of(m_file.string() + ".lock"), 0600u);

    // Left open to others by an older version: tightened at the next line, its lines kept.
    ASSERT_EQ(::chmod(m_file.parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_file.c_str(), 0644), 0);
    ASSERT_TRUE(append_park_event_line(json { { "event", "second" } }));
    EXPECT_EQ(mode_of(m_file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(m_file), 0600u);
    EXPECT_EQ(lines(m_file).size(), 2u);
    // A folder the user made private stays as it is.
    ASSERT_EQ(::chmod(m_file.parent_path().c_str(), 0500), 0);
    (void)append_park_event_line(json { { "event", "third" } });
    // 0500 already gives nothing to group or others, so it is not reset to 0700. Whether the
    // append worked is left open.
    EXPECT_EQ(mode_of(m_file.parent_path()), 0500u);
    // Gives the owner write permission back, without which the folder's entries could not be
    // removed.
    ASSERT_EQ(::chmod(m_file.parent_path().c_str(), 0700), 0);
    ::umask(old_mask);
}

TEST_F(ParkEvents, DatabaseErrorsAreJournaledWithoutTheirValues)
{
    struct Row {
        std::string text;
        std::string journaled;
    };
    // A SQLSTATE is five digits or capitals, so "(22P02)" marks a database text and "(abc12)" does
    // not. In the first row the text from the colon up to the code becomes "…"; in the second, the
    // quoted address after the code goes as well. Rows 0 and 3 are used by index further down, so
    // their places matter.
    std::vector<Row> const rows = {
        { R"(invalid input syntax for type integer: "value-SECRET-42" (22P02))",
            R"(invalid input syntax for type integer… (22P02))" },
        { R"(db_select: duplicate key value violates unique constraint "users_email_key" (23505) "a@b.c")",
            R"(db_select… (23505)…)" },
        { R"(value too long for type character varying(3) (22001))", R"(value too long for type character … (22001))" },
        // No SQLSTATE: not a database's text, kept as it is.
        { R"(fichier "notes.txt" introuvable)", R"(fichier "notes.txt" introuvable)" },
        { R"(a "quote" and (code) (abc12))", R"(a "quote" and (code) (abc12))" },
        // Single quotes and backquotes too, and Databricks' own mark of a SQLSTATE.
        { R"(The value 'value-SECRET-42' of the type "STRING" doesn't cast to `x` (22018))", R"(The value… (22018))" },
        { R"([CAST_INVALID_INPUT] The value 'SECRET' cannot be cast. SQLSTATE: 22018 (CAST_INVALID_INPUT))",
            R"([CAST_INVALID_INPUT] The value… (CAST_INVALID_INPUT))" },
        { R"(invalid input syntax: "a"b SECRET" (22P02))", R"(invalid input syntax… (22P02))" },
        { "operator does not exist: SECRET (42883)", "operator does not exist… (42883)" },
        // A value cut short (its closing quote gone) is hidden to the end, its code kept.
        { R"(value "7777777… [valeur coupée] (22003))", R"(value… (22003))" },
        // The database's own log line keeps its words; what it already left out stays out.
        { "[db] select « shop-2 » : invalid input syntax for type integer… (22P02)",
            "[db] select « shop-2 » : invalid input syntax for type integer… (22P02)" },
        { "[db] select « shop-2 » : function secret_9() does not exist (42883)",
            "[db] select « shop-2 » : function … does not exist (42883)" },
        // The allowed neighbour: a message without a value is kept whole.
        { "division by zero (22012)", "division by zero (22012)" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(without_database_values(row.text), row.journaled) << row.text;

    // The same hiding has to reach the top-level message and strings nested in detail, while a
    // text without a code passes through unchanged.
    ASSERT_TRUE(append_park_event_line(json { { "event", "error" }, { "scope", "db" },
        { "message", rows[0].text }, { "detail", { { "error", rows[0].text }, { "plain", rows[3].text } } } }));
    auto text = zv::fs::read_file(m_file).value();
    // Searches the raw file, so a value leaking into any field would be found.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    auto line = lines(m_file).back();
    EXPECT_EQ(line["message"], rows[0].journaled);
    EXPECT_EQ(line["detail"]["error"], rows[0].journaled);
    EXPECT_EQ(line["detail"]["plain"], rows[3].text);
}
