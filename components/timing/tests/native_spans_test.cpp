/*
 * Tests how native work is timed: which spans are logged and stored, the ring of recent durations
 * kept per name, the labels of git commands, and child processes run with or without a span.
 * Aggregates outlive a single test, so each test uses span names of its own and looks up only
 * those. Stored samples are checked through the spool file, which is read back after a flush.
 */
#include <timing/native_spans.hpp>
#include <timing/span_store.hpp>
#include <timing/tier3_records.hpp>

#include "standin.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::timing;
using zv::timing::testing::TempHome;

namespace {

// The samples the store holds once the worker has handed everything over.
std::vector<SampleDelta> stored_samples(TempHome const& home)
{
    // Without this flush the file could be read before the worker has written the last samples.
    EXPECT_TRUE(flush_spans(get_timing_store().get()));
    // The part between the dots is the instance tag, here "unknown".
    auto spool = read_tier3_spool(TempHome::slurp(home.dot() / "timing-tier3-spool.unknown.json"));
    // An unreadable spool becomes an empty list, so the caller's comparison fails instead of the
    // test crashing.
    return spool ? spool->samples : std::vector<SampleDelta> {};
}

} // namespace

TEST(NativeSpans, EachFamilyLogsAboveOneThresholdAndStoresFromAHigherOne)
{
    TempHome home;
    struct Row {
        char const* family;
        double ms;
        char const* line; // "" when not logged
        bool stored;
    };
    // The logging limit is exclusive and the storing limit inclusive: fts at exactly 100 ms writes
    // nothing, at 100.05 it is logged, and at exactly 1000 it is stored as well. The 100.05 row
    // prints 100.0 because the nearest double lies just below 100.05.
    Row const rows[] = {
        { "spawn", 50, "", false },
        { "spawn", 60, "[timing-rust] spawn t.spawn.60 60.0 ms\n", false },
        { "spawn", 500, "[timing-rust] spawn t.spawn.500 500.0 ms\n", true },
        { "ipc_cmd", 10, "", false },
        { "ipc_cmd", 12.34, "[timing-rust] ipc_cmd t.ipc_cmd.12.34 12.3 ms\n", false },
        { "ipc_cmd", 1000, "[timing-rust] ipc_cmd t.ipc_cmd.1000 1000.0 ms\n", true },
        { "ipc_plugin", 20, "", false },
        { "ipc_plugin", 999.9, "[timing-rust] ipc_plugin t.ipc_plugin.999.9 999.9 ms\n", false },
        { "http", 500, "", false },
        { "http", 9999, "[timing-rust] http t.http.9999 9999.0 ms\n", false },
        { "http", 10000, "[timing-rust] http t.http.10000 10000.0 ms\n", true },
        { "tool", 1000, "", false },
        { "tool", 30000, "[timing-rust] tool t.tool.30000 30000.0 ms\n", true },
        { "fts", 100, "", false },
        { "fts", 100.05, "[timing-rust] fts t.fts.100.05 100.0 ms\n", false },
        { "fts", 1000, "[timing-rust] fts t.fts.1000 1000.0 ms\n", true },
    };
    std::vector<std::string> expected_stored;
    for (auto const& row : rows) {
        std::string name = std::string("t.") + row.family + "." + json::format_f64_plain(row.ms);
        // Whole numbers are formatted with a trailing ".0", which is cut to match the table: 60
        // gives "t.spawn.60", while 12.34 stays as it is.
        if (name.ends_with(".0"))
            name.resize(name.size() - 2);
        ::testing::internal::CaptureStderr();
        record_native_span(name, row.family, row.ms);
        // Compares the whole of stderr, so a row with an empty line also proves that nothing else
        // was written.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line) << name;
        if (row.stored)
            expected_stored.push_back(name);
    }
    std::vector<std::string> stored;
    for (auto const& s : stored_samples(home)) {
        stored.push_back(s.name);
        EXPECT_EQ(s.source, "rust");
        EXPECT_EQ(s.tier, 3);
        EXPECT_FALSE(s.conv_id);
        ASSERT_TRUE(s.children_json);
        EXPECT_TRUE(s.children_json->starts_with(R"([{"name":")")) << *s.children_json;
    }
    // Sorting both lists makes the check about which names are stored, not about their order.
    std::sort(stored.begin(), stored.end());
    std::sort(expected_stored.begin(), expected_stored.end());
    EXPECT_EQ(stored, expected_stored);
}

TEST(NativeSpans, TheRingKeepsTheLastEightOldestFirst)
{
    for (int i = 1; i <= 3; ++i)
        record_native_span("ring.short", "fts", i);
    // Ten runs overflow the ring of eight: durations 1 and 2 drop out and 3 to 10 remain, while
    // the count still covers all ten. Durations this short are under the fts limits, so nothing is
    // logged or stored.
    for (int i = 1; i <= 10; ++i)
        record_native_span("ring.long", "fts", i);
    // Aggregates are keyed by name alone: the second call updates the same entry, and the latest
    // family wins.
    record_native_span("ring.family", "fts", 1);
    record_native_span("ring.family", "spawn", 2);
    std::map<std::string, NativeSpanAggregate> by_name;
    for (auto& a : snapshot_native_span_aggregates())
        by_name[a.name] = a;
    EXPECT_EQ(by_name["ring.short"].durs, (std::vector<double> { 1, 2, 3 }));
    EXPECT_EQ(by_name["ring.short"].count, 3u);
    EXPECT_EQ(by_name["ring.long"].durs, (std::vector<double> { 3, 4, 5, 6, 7, 8, 9, 10 }));
    EXPECT_EQ(by_name["ring.long"].count, 10u);
    // The bound is in milliseconds since 1970; a time in seconds would be about a thousand times
    // too small.
    EXPECT_GT(by_name["ring.long"].last_at_ms, 1'700'000'000'000u);
    EXPECT_EQ(by_name["ring.family"].family, "spawn");

    auto text = native_aggregates_json();
    // The time in the middle changes with each run, so the text is matched in two pieces, before
    // and after it.
    EXPECT_NE(text.find(R"({"name":"ring.short","family":"fts","durs":[1.0,2.0,3.0],"last_at_ms":)"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(,"count":3})"), std::string::npos);
}

TEST(GitSpanLabel, NamesTheSubcommandPastTheOptions)
{
    // The label takes the first argument that does not start with a dash. The separate value of an
    // option is not skipped, so `-c core.quotepath=off diff` is labelled by the setting. Without
    // such an argument the label ends in "git", and an empty argument is taken as it is.
    std::pair<std::vector<std::string>, std::string> const rows[] = {
        { { "status", "--porcelain" }, "spawn.git.status" },
        { { "--no-pager", "log" }, "spawn.git.log" },
        { { "-c", "core.quotepath=off", "diff" }, "spawn.git.core.quotepath=off" },
        { { "--version" }, "spawn.git.git" },
        { {}, "spawn.git.git" },
        { { "", "status" }, "spawn.git." },
        { { "rev-parse", "--show-toplevel" }, "spawn.git.rev-parse" },
    };
    for (auto const& [args, label] : rows)
        EXPECT_EQ(git_spawn_span_label(args), label);
}

TEST(SpawnWithSpan, TimesEveryRunAndHandsItsResultBack)
{
    auto count_of = [](std::string const& name) {
        for (auto const& a : snapshot_native_span_aggregates())
            if (a.name == name)
                return a.count;
        return uint64_t { 0 };
    };
    // A non-zero exit is still a result, with its code and both outputs; only a program that
    // cannot be started gives an error.
    auto ran = spawn_with_span("spawn.test.sh", ChildCommand { { "sh", "-c", "printf out; printf err >&2; exit 4" } });
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 4);
    EXPECT_EQ(ran->out, "out");
    EXPECT_EQ(ran->err, "err");
    EXPECT_EQ(count_of("spawn.test.sh"), 1u);

    auto missing = spawn_with_span("spawn.test.missing", ChildCommand { { "zv-no-such-program-here" } });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    EXPECT_EQ(count_of("spawn.test.missing"), 1u) << "a start that failed is timed as well";

    // A runner of its own, wrapped.
    int calls = 0;
    // Any callable can be timed, and its own return value comes back. The value 1 also shows that
    // it ran just once.
    auto own = spawn_with_span("spawn.test.own", [&] { return ++calls; });
    EXPECT_EQ(own, 1);
    EXPECT_EQ(count_of("spawn.test.own"), 1u);
}

TEST(ChildRun, APastDeadlineChildAndItsGroupAreKilled)
{
    // The background sleep inherits the shell's output. If only the shell were killed, that sleep
    // would keep the output open, and reading to its end could take the full 30 seconds.
    auto ran = run_child(
        ChildCommand { { "sh", "-c", "sleep 30 & sleep 30" }, std::nullopt, std::chrono::milliseconds(200) });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->timed_out);
    auto in_folder = run_child(ChildCommand { { "pwd" }, std::filesystem::path("/"), std::nullopt });
    ASSERT_TRUE(in_folder);
    EXPECT_EQ(in_folder->out, "/\n");
    // cat copies its input until the end, so it returns at once with nothing only if its input is
    // empty.
    auto no_input = run_child(ChildCommand { { "cat" } });
    ASSERT_TRUE(no_input);
    EXPECT_EQ(no_input->out, "") << "standard input is /dev/null";
}
