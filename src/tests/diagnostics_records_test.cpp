/*
 * Checks the JSON form of two diagnostics records: the machine load snapshot, written from a
 * sampler state filled by hand, and the bug reporter's markdown, read from text. Most checks
 * compare whole texts, so a change in key order, number form or error wording shows up here.
 */
#include <bug_reporter/bug_reporter_markdown.hpp>
#include <machine_load/machine_load_records.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace zv;

namespace {

machine_load::MachineLoadSample sample(uint64_t ts)
{
    machine_load::MachineLoadSample s;
    s.ts_ms = ts;
    s.cpu_count = 8;
    s.load_avg_1m = 1.5;
    // Agrees with the fields above: 1.5 / 8 = 0.1875. The fields left unset are written as null.
    s.load_per_core = 0.1875;
    s.cpu_busy_pct = 12.0;
    s.sampled_over_ms = 15000;
    return s;
}

} // namespace

TEST(MachineLoadSnapshot, EmptySamplerGivesNoCurrentAndTheNotes)
{
    machine_load::SamplerState state;
    state.top_consumers_error = machine_load::k_top_consumers_error;
    // The x delimiter is needed because the text contains )" after PLATFORM_NOTE, which would end
    // a plain raw string.
    EXPECT_EQ(json::to_text(machine_load::machine_load_snapshot(state)),
        std::string(R"x({"current":null,"recent":[],"episode":null,"top_consumers":[],"top_consumers_at_ms":null,"top_consumers_error":"détail par process non câblé sur cet OS (PLATFORM_NOTE)","attribution_note":")x")
            + machine_load::k_attribution_note + R"(","platform_note":"Linux : load average lu dans /proc/loadavg ; le % CPU machine vient de /proc/stat. Le détail par process n'est pas câblé sur cette plateforme.","sampler_running":false})");
}

TEST(MachineLoadSnapshot, RecentIsNewestFirstAndCutAtSixty)
{
    machine_load::SamplerState state;
    // Samples are stored oldest first. Of 1 to 61, the snapshot gives 61 down to 2 and drops
    // sample 1.
    for (uint64_t i = 1; i <= 61; ++i)
        state.samples.push_back(sample(i));
    state.running = true;
    state.episode = machine_load::MachineLoadEpisode { 10, 20, 2.5, std::nullopt, 3 };
    // JSON has no NaN, so this percentage is written as null.
    state.top_consumers.push_back({ 42, "cc1plus", std::nan("") });
    auto snapshot = machine_load::machine_load_snapshot(state);
    ASSERT_EQ(snapshot.recent.size(), 60u);
    EXPECT_EQ(snapshot.recent.front().ts_ms, 61u);
    EXPECT_EQ(snapshot.recent.back().ts_ms, 2u);
    EXPECT_EQ(snapshot.current->ts_ms, 61u);
    EXPECT_EQ(json::to_text(*snapshot.current),
        R"({"ts_ms":61,"cpu_count":8,"load_avg_1m":1.5,"load_avg_5m":null,"load_avg_15m":null,"load_per_core":0.1875,"cpu_busy_pct":12.0,"sampled_over_ms":15000,"sample_error":null})");
    EXPECT_EQ(json::to_text(*snapshot.episode), R"({"started_ms":10,"last_report_ms":20,"peak_load_per_core":2.5,"peak_cpu_busy_pct":null,"reports":3})");
    EXPECT_EQ(json::to_text(snapshot.top_consumers), R"([{"pid":42,"name":"cc1plus","cpu_pct":null}])");

    // Drops sample 61 from the end. Exactly sixty remain, nothing is cut, and the oldest is now 1.
    state.samples.resize(60);
    EXPECT_EQ(machine_load::machine_load_snapshot(state).recent.size(), 60u);
    EXPECT_EQ(machine_load::machine_load_snapshot(state).recent.back().ts_ms, 1u);
}

TEST(BugReporterMarkdown, IsClosedToEveryOtherKey)
{
    using bug_reporter::BugReporterMarkdown;
    // Folds both outcomes into one string: "name|content" on success, the error message otherwise.
    auto read = [](std::string text) {
        auto r = json::from_text<BugReporterMarkdown>(text);
        return r ? r->name + "|" + r->content : r.error().message;
    };
    EXPECT_EQ(read(R"({"name":"a.md","content":"# x"})"), "a.md|# x");
    // An array is read by position, name first.
    EXPECT_EQ(read(R"(["a.md","# x"])"), "a.md|# x");
    EXPECT_EQ(read(R"({"name":"a.md","content":"# x","size":3})"), "unknown field `size`, expected `name` or `content` at line 1 column 38");
    // Column 15 is the closing brace, the point where the missing field is certain.
    EXPECT_EQ(read(R"({"name":"a.md"})"), "missing field `content` at line 1 column 15");
    EXPECT_EQ(read(R"({"name":1,"content":""})"), "invalid type: integer `1`, expected a string at line 1 column 9");
}
