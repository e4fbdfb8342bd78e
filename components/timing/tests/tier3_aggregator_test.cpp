/*
 * Drives the aggregator with a clock moved by hand and a scripted server, so back-offs of many
 * minutes take no real time. Ingesting folds spans into daily stats and numbered samples and
 * mirrors them to a spool file in a temporary home; pushing posts them as a batch and takes them
 * out once accepted. The tests look at three places that must agree: the aggregator's maps, the
 * bodies posted and the spool read back from disk. A failed batch stays fixed until it is
 * accepted, and much of the push behaviour checked here follows from that.
 */
#include <timing/tier3_aggregator.hpp>

#include "log_capture.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <core/json/reader.hpp>

using namespace zv;
using namespace zv::timing;
using namespace std::chrono_literals;
using zv::timing::testing::LogCapture;
using zv::timing::testing::TempHome;

namespace {

// The aggregation's outside world, scripted: a clock moved by hand and a server whose answers
// are queued.
struct FakeWorld {
    // Starts far from the clock's epoch, so no time used here comes near a default-constructed
    // time point.
    SteadyTime now { std::chrono::steady_clock::time_point {} + 1000h };
    bool internal { true };
    std::deque<BackendOutcome> answers;
    std::vector<json::Value> posted;
    int batch_ids { 0 };
    int backfills { 0 };

    // The closures hold `this`, so changes to the clock, the answers or `internal` take effect
    // after opening too. The world must therefore outlive the aggregator, which is why tests
    // declare it first.
    Tier3Env env()
    {
        return Tier3Env {
            [this] { return now; },
            [this](std::string const& body) {
                // Recorded before the answer is chosen, so failed posts count in `posted` as well.
                posted.push_back(*json::parse(body));
                // An empty queue means acceptance, so tests queue only the failures they want.
                if (answers.empty())
                    return BackendOutcome { BackendOk {} };
                auto a = answers.front();
                answers.pop_front();
                return a;
            },
            [this] { return internal; },
            [] { return std::string("1.0.663-dev"); },
            [this] { return "batch-" + std::to_string(++batch_ids); },
            [this](std::filesystem::path const&) { ++backfills; },
        };
    }
};

SpanRecord span(std::string name, double dur_ms, uint64_t at_ms = 1'700'000'000'000, std::string family = "ipc_cmd")
{
    // The default start time falls on 2023-11-14 UTC, so spans made without one share a day and
    // can fold into one stat.
    return SpanRecord { std::move(name), std::move(family), "js", std::nullopt, std::nullopt, at_ms, dur_ms, 3 };
}

void ingest(Tier3Aggregator& agg, std::vector<SpanRecord> spans)
{
    // Ingesting empties the vector it is handed; the check below holds it to that.
    ingest_span_batch(agg, spans);
    EXPECT_TRUE(spans.empty());
}

std::string batch_id_of(json::Value const& body) { return body.find("batch_id")->as_string(); }

} // namespace

TEST(Tier3Aggregation, SpansOfOneDayFoldIntoOneStatAndNumberedSamples)
{
    TempHome home;
    FakeWorld world;
    auto agg = open_tier3_aggregator(home.dot(), "dev", world.env());
    // Opening calls the backfill once, before any span arrives.
    EXPECT_EQ(world.backfills, 1);
    ingest(*agg, { span("conv_save", 0.05), span("conv_save", 1), span("conv_save", 1500) });

    ASSERT_EQ(agg->stats.size(), 1u);
    auto const& s = agg->stats.begin()->second;
    EXPECT_EQ(s.count, 3u);
    EXPECT_DOUBLE_EQ(s.sum_ms, 1501.05);
    EXPECT_EQ(s.max_ms, 1500);
    EXPECT_EQ(s.app_version, "1.0.663-dev");
    std::vector<uint64_t> expected(23, 0);
    // 0.05 ms is under the first edge and goes to bucket 0, 1 ms to bucket 4 and 1500 ms to bucket
    // 13.
    expected[0] = expected[4] = expected[13] = 1;
    EXPECT_EQ(s.buckets, expected);
    // The three spans have the same start and name; only the running number keeps their keys from
    // colliding.
    for (auto const* key :
        { "dev:1700000000000:1:conv_save", "dev:1700000000000:2:conv_save", "dev:1700000000000:3:conv_save" })
        EXPECT_TRUE(agg->samples.contains(key)) << key;

    // The spool mirrors it, and a new aggregator starts from it.
    auto reopened = open_tier3_aggregator(home.dot(), "dev", world.env());
    ASSERT_EQ(reopened->stats.size(), 1u);
    EXPECT_EQ(reopened->stats.begin()->second.buckets, expected);
    EXPECT_EQ(reopened->samples.size(), 3u);
    // Entries read from the spool count as pending at once, so they can be pushed without a new
    // span arriving.
    EXPECT_TRUE(reopened->pending_since);
}

TEST(Tier3Aggregation, OpeningMergesSpooledStatsAndDropsTheOlderPushFile)
{
    TempHome home;
    home.put(home.dot() / "timing-tier3-push.dev.json", "{}");
    // One record has an empty version and the other none. Both become "unknown", so they share a
    // key and merge: counts 2 + 1, sums 3 + 4, the larger maximum 4 and the later time 9. The
    // two-entry bucket list counts as zeros beyond its end, and bucket 1 adds up to 1 + 1.
    home.put(home.dot() / "timing-tier3-spool.dev.json",
        R"({"stats":[{"name":"n","family":"f","day":"d","app_version":"","count":2,"sum_ms":3,"max_ms":2,"last_at_ms":9,"buckets":[1,1]},)"
        R"({"name":"n","family":"f","day":"d","count":1,"sum_ms":4,"max_ms":4,"last_at_ms":5,"buckets":[0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,7]}],"samples":[]})");
    FakeWorld world;
    auto agg = open_tier3_aggregator(home.dot(), "dev", world.env());
    ASSERT_EQ(agg->stats.size(), 1u);
    auto const& s = agg->stats.begin()->second;
    EXPECT_EQ(s.app_version, "unknown");
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.sum_ms, 7);
    EXPECT_EQ(s.max_ms, 4);
    EXPECT_EQ(s.last_at_ms, 9);
    ASSERT_EQ(s.buckets.size(), 23u);
    EXPECT_EQ(s.buckets[0], 1u);
    EXPECT_EQ(s.buckets[1], 2u);
    EXPECT_FALSE(std::filesystem::exists(home.dot() / "timing-tier3-push.dev.json"));

    // A spool that cannot be read gives an empty aggregator, not a failed opening.
    home.put(home.dot() / "timing-tier3-spool.dev.json", R"({"stats":[{"count":1.5}]})");
    EXPECT_EQ(open_tier3_aggregator(home.dot(), "dev", world.env())->pending_count(), 0u);
}

TEST(Tier3Aggregation, EachFamilyKeepsItsHundredLongestAndHundredLatestSamples)
{
    TempHome home;
    FakeWorld world;
    auto agg = open_tier3_aggregator(home.dot(), "dev", world.env());
    std::vector<SpanRecord> spans;
    // Durations fall as start times rise: the longest and the latest are different spans.
    for (int i = 0; i < 250; ++i)
        spans.push_back(span("s", 1000.0 - i, 1'000'000 + static_cast<uint64_t>(i)));
    spans.push_back(span("other", 1, 5, "http"));
    ingest(*agg, std::move(spans));
    // Spans 0 to 99 are the longest and 150 to 249 the latest, so the 50 between them go. That
    // leaves 200, plus the single one of the other family.
    EXPECT_EQ(agg->samples.size(), 201u);
    EXPECT_TRUE(agg->samples.contains("dev:1000000:1:s")); // longest
    EXPECT_TRUE(agg->samples.contains("dev:1000249:250:s")); // latest
    // Span 125 is in neither hundred.
    EXPECT_FALSE(agg->samples.contains("dev:1000125:126:s"));
    // The running number goes on across families: 250 spans came before this one.
    EXPECT_TRUE(agg->samples.contains("dev:5:251:other"));
    // Pruning touches samples only; the stats still cover the dropped spans.
    EXPECT_EQ(agg->stats.size(), 2u);
}

TEST(Tier3Push, WaitsForTenSecondsOrTwoHundredFiftySixEntries)
{
    TempHome home;
    FakeWorld world;
    auto agg = open_tier3_aggregator(home.dot(), "dev", world.env());
    std::vector<SpanRecord> spans;
    // 127 stats and their 127 samples (a family each, so none is pruned): 254 entries.
    for (int i = 0; i < 127; ++i)
        spans.push_back(span("n", 1, 1, "f" + std::to_string(i)));
    ingest(*agg, std::move(spans));
    // Two short of the size limit, so only the elapsed time can start the push below.
    ASSERT_EQ(agg->pending_count(), 254u);
    world.now += 9s;
    maybe_push_tier3(*agg, false);
    EXPECT_TRUE(world.posted.empty());
    world.now += 1s;
    maybe_push_tier3(*agg, false);
    ASSERT_EQ(world.posted.size(), 1u);
    EXPECT_EQ(agg->pending_count(), 0u);
    EXPECT_FALSE(agg->pending_since);
    EXPECT_EQ(TempHome::slurp(agg->spool_path()), R"({"stats":[],"samples":[]})") << "accepted stats leave the spool";

    // A moved-from vector has unspecified contents, so it is cleared before being filled again.
    spans.clear();
    for (int i = 0; i < 128; ++i)
        spans.push_back(span("m", 1, 1, "f" + std::to_string(i)));
    // 128 stats and 128 samples make exactly 256, and the clock has not moved since the last push.
    ingest(*agg, std::move(spans));
    maybe_push_tier3(*agg, false);
    EXPECT_EQ(world.posted.size(), 2u) << "256 entries go at once";
}

TEST(Tier3Push, AFailedBatchGoesAgainUnchangedAfterEachBackOff)
{
    TempHome home;
    FakeWorld world;
    auto agg = open_tier3_aggregator(home.dot(), "dev", world.env());
    ingest(*agg, { span("a", 5) });
    // Seven failures cover the first push and six retries; the seventh retry finds no queued
    // answer and is accepted.
    for (int i = 0; i < 7; ++i)
        world.answers.push_back(BackendUnavailable {});
    maybe_push_tier3(*agg, true);
    ASSERT_EQ(world.posted.size(), 1u);
    // A copy, because `posted` may reallocate as it grows.
    auto first = world.posted[0];

    // Spans that arrive meanwhile stay out of the batch in flight.
    ingest(*agg, { span("b", 5) });
    // The wait doubles from 10 s and is capped: after 320 s comes 600 s, not 640. Stopping one
    // second short of each shows that the retry is not early.
    for (int delay : { 10, 20, 40, 80, 160, 320, 600 }) {
        auto before = world.posted.size();
        world.now += std::chrono::seconds(delay - 1);
        maybe_push_tier3(*agg, false);
        ASSERT_EQ(world.posted.size(), before) << "not before " << delay << " s";
        world.now += 1s;
        maybe_push_tier3(*agg, false);
        ASSERT_EQ(world.posted.size(), before + 1);
        // The whole body is compared, batch id included, so a retry carries the same id and does
        // not pick up span "b".
        EXPECT_EQ(world.posted.back(), first) << "retry after " << delay << " s";
    }
    EXPECT_EQ(world.posted.size(), 8u);
    EXPECT_EQ(agg->failures, 0u);
    // Accepted: what came meanwhile goes in a batch of its own.
    maybe_push_tier3(*agg, true);
    ASSERT_EQ(world.posted.size(), 9u);
    EXPECT_NE(batch_id_of(world.posted.back()), batch_id_of(first));
    // Only "b" is left; "a" went with the accepted batch.
    EXPECT_EQ(world.posted.back().find("stats")->as_array().size(), 1u);
}

TEST(Tier3Push, AcceptanceRemovesOnlyThePushedPartOfAStat)
{
    TempHome home;
    FakeWorld world;
    auto agg = open_tier3_aggregator(home.dot(), "dev", world.env());
    ingest(*agg, { span("a", 1), span("a", 1), span("a", 1), span("a", 1), span("a", 1) });
    // A refusal with an HTTP status keeps the batch for another try, just as an unreachable server
    // does.
    world.answers.push_back(BackendFailed { "HTTP 400 sur /telemetry/timing-tier3" });
    maybe_push_tier3(*agg, true);
    // Same name, family, day and version, so these fold into the stat whose first five spans are
    // already in the waiting batch.
    ingest(*agg, { span("a", 100), span("a", 100) });
    maybe_push_tier3(*agg, true); // a forced push ignores the back-off
    ASSERT_EQ(world.posted.size(), 2u);
    ASSERT_EQ(agg->stats.size(), 1u);
    auto const& s = agg->stats.begin()->second;
    // Acceptance subtracts what was sent: 7 - 5 spans, 205 - 5 ms, and the five in bucket 4.
    // Removing the whole stat would lose the two spans that came meanwhile.
    EXPECT_EQ(s.count, 2u);
    EXPECT_DOUBLE_EQ(s.sum_ms, 200);
    EXPECT_EQ(s.buckets[4], 0u);
    EXPECT_EQ(s.buckets[10], 2u);
    // A maximum cannot be subtracted; it stays at the highest duration seen.
    EXPECT_EQ(s.max_ms, 100);
    EXPECT_EQ(agg->samples.size(), 2u);
    auto spool = read_tier3_spool(TempHome::slurp(agg->spool_path()));
    ASSERT_TRUE(spool);
    EXPECT_EQ(spool->stats.at(0).count, 2u);
}

TEST(Tier3Push, ALastingFailureIsLoggedOncePerTenMinutes)
{
    TempHome home;
    LogCapture log;
    FakeWorld world;
    auto agg = open_tier3_aggregator(home.dot(), "dev", world.env());
    ingest(*agg, { span("a", 1) });
    for (int i = 0; i < 4; ++i)
        world.answers.push_back(BackendFailed { "HTTP 418 sur /telemetry/timing-tier3" });
    maybe_push_tier3(*agg, true);
    // Exactly the first back-off, so this push goes out without being forced.
    world.now += 10s;
    maybe_push_tier3(*agg, false);
    // 599 s after the first line, one short of the ten minutes during which the same text is kept
    // quiet.
    world.now += 589s;
    maybe_push_tier3(*agg, true);
    EXPECT_EQ(world.posted.size(), 3u) << "every retry still happens";
    std::string const line = "[timing-tier3] push: HTTP 418 sur /telemetry/timing-tier3 (répétitions tues 10 min)";
    EXPECT_EQ(log.count(line), 1u) << log.text();
    // At 600 s the line may appear again.
    world.now += 1s;
    maybe_push_tier3(*agg, true);
    EXPECT_EQ(log.count(line), 2u);
}

TEST(Tier3Push, APublicBuildNeverPostsButKeepsSpooling)
{
    TempHome home;
    LogCapture log;
    FakeWorld world;
    world.internal = false;
    auto agg = open_tier3_aggregator(home.dot(), "public", world.env());
    // Starts at time 0, on 1970-01-01; the later span starts 86,400,000 ms on, the next day, so
    // the two give separate stats.
    ingest(*agg, { span("a", 1, 0) });
    world.now += 600s;
    maybe_push_tier3(*agg, false);
    maybe_push_tier3(*agg, true);
    ingest(*agg, { span("a", 1, 86'400'000) });
    maybe_push_tier3(*agg, true);
    // Neither the elapsed time nor force gets past the `internal` check, and holding back is not
    // logged as a failure.
    EXPECT_TRUE(world.posted.empty());
    EXPECT_EQ(log.text(), "");
    auto spool = read_tier3_spool(TempHome::slurp(home.dot() / "timing-tier3-spool.public.json"));
    ASSERT_TRUE(spool);
    EXPECT_EQ(spool->stats.size(), 2u);
}
