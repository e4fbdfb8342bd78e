/*
 * Drives the load reporter with made-up counter readings and a made-up clock, then checks the
 * events it emits and the snapshot it keeps. `Feed` holds the running counters and collects events
 * through the callback given to `pass`, so a whole episode plays out without waiting. Further
 * tests cover the lease file that decides which process reports, and the parsing of /proc/stat,
 * the last of them against the real machine.
 */
#include <machine_load/machine_load.hpp>

#include <zv_test/temp_home.hpp>

#include <core/fs.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace zv::machine_load {
namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

using zv::test::TempDir;

// Feeds busy percentages (null: a failed reading) 15 s apart, starting from a baseline reading.
struct Feed {
    MachineLoadReporter reporter;
    TempDir dot;
    std::vector<std::pair<std::string, json>> events;
    uint64_t now { 1'000'000 };
    uint64_t busy { 0 };
    uint64_t total { 0 };

    // The baseline has counters but nothing earlier to compare with, so it yields no percentage.
    Feed() { step(std::nullopt, true); }
    void step(std::optional<double> pct, bool baseline = false, uint64_t advance = 15000)
    {
        MachineReading r { .now_ms = now, .cpu_count = 4 };
        if (pct || baseline) {
            // Counters are cumulative: each good reading adds 10000 to the total and pct * 100 to
            // busy, so 90 gives 9000 / 10000 = 90 %. A failed reading leaves both untouched.
            total += 10000;
            busy += static_cast<uint64_t>((pct ? *pct : 0) * 100);
            r.busy_total = std::pair { busy, total };
        } else {
            r.error = "/proc/stat: absent";
        }
        reporter.pass(r, dot.path(), 77, [&](std::string const& e, json d) { events.emplace_back(e, std::move(d)); });
        // Moved after the pass, so `advance` sets the gap before the next reading, not before this
        // one.
        now += advance;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto const& [e, _] : events)
            out.push_back(e);
        return out;
    }
};

TEST(MachineLoad, EpisodesWithHysteresis)
{
    struct Case {
        std::vector<double> busy;
        std::vector<std::string> expect;
    };
    // A reading of 70 does not undo an episode that is building up, but 60 does, which leaves only
    // two high readings in the third row. Clearing behaves likewise: 70 among the 50s neither
    // clears the episode nor prevents it from clearing.
    Case cases[] = {
        { { 90, 90, 90 }, { "machine_load_high" } },
        { { 90, 70, 90, 90 }, { "machine_load_high" } },
        { { 90, 60, 90, 90 }, {} },
        { { 90, 90, 90, 50, 70, 50, 50 }, { "machine_load_high", "machine_load_cleared" } },
    };
    for (auto const& c : cases) {
        // A fresh reporter per row, so no streak carries over.
        Feed f;
        EXPECT_FALSE(f.reporter.snapshot().current->cpu_busy_pct) << "the first reading has no percentage";
        for (auto pct : c.busy)
            f.step(pct);
        EXPECT_EQ(f.names(), c.expect) << ::testing::PrintToString(c.busy);
    }
    // Reminders every 15 minutes at the earliest, counted in the clearing's reports.
    Feed f;
    for (int i = 0; i < 3; ++i)
        f.step(95);
    EXPECT_EQ(f.events.back().second["phase"], "start");
    // Three intervals of 15000 ms, counted from the baseline reading.
    EXPECT_EQ(f.events.back().second["sustained_ms"], 45000);
    EXPECT_EQ(f.events.back().second["top"], json::array());
    // This reading comes only 15 s after the start event; the 900000 ms pass before the next one,
    // which is the reading that brings the reminder.
    f.step(95, false, 900000);
    f.step(95);
    EXPECT_EQ(f.events.back().second["phase"], "sustained");
    for (double pct : { 50.0, 70.0, 50.0, 50.0 })
        f.step(pct);
    EXPECT_EQ(f.events.back().first, "machine_load_cleared");
    // The start event and the one reminder.
    EXPECT_EQ(f.events.back().second["reports"], 2);
    EXPECT_EQ(f.events.back().second["peak_cpu_busy_pct"], 95.0);
    // A failed reading still gives a sample, with its error and no percentage.
    f.step(std::nullopt);
    auto snapshot = f.reporter.snapshot();
    EXPECT_EQ(snapshot.current->sample_error, "/proc/stat: absent");
    EXPECT_FALSE(snapshot.current->cpu_busy_pct);
}

TEST(MachineLoad, SnapshotKeepsSixtyNewestFirst)
{
    Feed f;
    // With the baseline this makes 61 readings, so the oldest has to fall out.
    for (int i = 0; i < 60; ++i)
        f.step(10);
    auto snapshot = f.reporter.snapshot();
    ASSERT_EQ(snapshot.recent.size(), 60u);
    EXPECT_EQ(snapshot.recent.front().ts_ms, snapshot.current->ts_ms);
    EXPECT_GT(snapshot.recent.front().ts_ms, snapshot.recent.back().ts_ms);
    EXPECT_EQ(snapshot.current->sampled_over_ms, 15000u);
}

TEST(MachineLoad, LeaseOwnership)
{
    TempDir dot;
    auto lease = dot.path() / "machine-load-reporter.json";
    uint64_t now = 10'000'000;
    struct Case {
        char const* name;
        std::optional<std::string> file;
        bool owner;
    };
    // Another process keeps the lease at 60 s of age and has lost it at 91 s. A file that cannot
    // be understood counts as no lease.
    Case cases[] = {
        { "no lease", std::nullopt, true },
        { "another process, 60 s ago", json { { "pid", 5 }, { "ts_ms", now - 60000 } }.dump(), false },
        { "another process, 91 s ago", json { { "pid", 5 }, { "ts_ms", now - 91000 } }.dump(), true },
        { "invalid JSON", "{", true },
        { "our own lease", json { { "pid", 77 }, { "ts_ms", now - 1000 } }.dump(), true },
        { "a stamp that is not a number", json { { "pid", 5 }, { "ts_ms", "x" } }.dump(), true },
    };
    for (auto const& c : cases) {
        fsys::remove(lease);
        if (c.file)
            (void)fs::atomic_write(lease, *c.file);
        EXPECT_EQ(claim_lease(dot.path(), 77, now), c.owner) << c.name;
        if (c.owner) {
            // A successful claim also rewrites the file with our pid and the current time,
            // whatever it held before.
            EXPECT_EQ(json::parse(*fs::read_file(lease)), (json { { "pid", 77 }, { "ts_ms", now } })) << c.name;
        }
    }
}

TEST(MachineLoad, ProcStatReading)
{
    // The total is 100 + 50 + 800 + 50 = 1000; idle (800) and I/O wait (50) are not busy, leaving
    // 150. The per-core line is not added in.
    EXPECT_EQ(parse_proc_stat("cpu  100 0 50 800 50 0 0 0 0 0\ncpu0 1 2 3 4\n"), std::make_pair(uint64_t { 150 }, uint64_t { 1000 }));
    EXPECT_FALSE(parse_proc_stat("intr 1 2 3\n"));
    auto r = read_machine();
    EXPECT_TRUE(r.busy_total) << r.error.value_or("");
    EXPECT_TRUE(r.load_avg);
    EXPECT_GE(r.cpu_count, 1u);
}

} // namespace
} // namespace zv::machine_load
