/*
 * Follows a span from the call that offers it, through the bounded queue and its worker thread, to
 * the aggregator and the spool file on disk. A worker held at its opening step makes the full
 * queue and the waiting flush reproducible, while other tests use the store and the instance tag
 * that belong to the whole process. The tag keeps the first value it is given, so a test that sets
 * "dev" and one that needs "slot-3" cannot share a process. The home variables must be set or
 * removed before the process store is first used.
 */
#include <timing/native_spans.hpp>
#include <timing/span_store.hpp>
#include <timing/tier3_aggregator.hpp>

#include "log_capture.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace zv;
using namespace zv::timing;
using zv::timing::testing::LogCapture;
using zv::timing::testing::TempHome;

namespace {

SpanRecord span(std::string name)
{
    return SpanRecord { std::move(name), "ipc_cmd", "js", std::nullopt, std::nullopt, 1'700'000'000'000, 12, 3 };
}

// A worker whose opening waits for `release`, posting to a counter instead of a server.
struct HeldWorker {
    TempHome home;
    SpanQueue queue;
    std::promise<void> release;
    // Atomic because the worker thread increments it while the test thread reads it.
    std::atomic<int> posts { 0 };
    Tier3Aggregator* agg { nullptr };
    std::thread thread;

    HeldWorker()
    {
        // A shared future can be copied into the thread's closure; a plain one can only be moved.
        auto released = release.get_future().share();
        thread = std::thread([this, released] {
            run_store_worker(queue, [&] {
                // Until this returns the worker takes nothing from the queue, which is what lets
                // the test fill it to exactly its capacity.
                released.wait();
                auto env = real_tier3_env();
                env.internal = [] { return true; };
                env.post = [this](std::string const&) {
                    ++posts;
                    return BackendOutcome { BackendOk {} };
                };
                env.backfill = nullptr;
                auto opened = open_tier3_aggregator(home.dot(), "test", env);
                agg = opened.get();
                return opened;
            });
        });
    }
    ~HeldWorker()
    {
        // The join returns only once the worker's loop has seen the closed queue, so closing comes
        // first. `release` must have been set by then: the promise outlives this body, and a
        // worker still waiting on it would block the join for good.
        queue.close();
        thread.join();
    }
};

} // namespace

TEST(SpanStore, AFullQueueDropsTheSpanWithAWarningAndNeverWaits)
{
    LogCapture log;
    HeldWorker worker;
    for (size_t i = 0; i < k_store_queue_capacity; ++i)
        offer_span(&worker.queue, span("s"));
    EXPECT_EQ(log.count("[timing-store]"), 0u);
    offer_span(&worker.queue, span("dropped"));
    EXPECT_EQ(log.count("warning [timing-store] file pleine ou fermée, span abandonné: sending on a full channel"), 1u)
        << log.text();

    // The flush waits for room, then for the opening, the hand-over and the forced push.
    auto flushed = std::async(std::launch::async, [&] { return flush_spans(&worker.queue); });
    // Still blocked after 50 ms because the worker is held; a flush that returned early would
    // report success for spans nobody had taken.
    EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    worker.release.set_value();
    ASSERT_TRUE(flushed.get());
    // Every span shares one name and day, and the forced push sends them in a single post.
    EXPECT_EQ(worker.posts.load(), 1);
    auto spool = read_tier3_spool(TempHome::slurp(worker.home.dot() / "timing-tier3-spool.test.json"));
    ASSERT_TRUE(spool);
    EXPECT_EQ(spool->samples.size(), 0u) << "accepted, so nothing pending";

    // The destructor closes the queue again, so closing has to tolerate a second call.
    worker.queue.close();
    offer_span(&worker.queue, span("late"));
    EXPECT_EQ(log.count("span abandonné: sending on a closed channel"), 1u);
    EXPECT_EQ(flush_spans(&worker.queue).error().message, "sending on a closed channel");
}

TEST(SpanStore, WithoutAHomeEverySpanIsDroppedAndAFlushFails)
{
    for (auto const* name : { "HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH" })
        ::unsetenv(name);
    LogCapture log;
    enqueue_span(1, "a", "ipc_cmd", 1, 3, "js", std::nullopt, std::nullopt);
    persist_js_spans(PersistSpanArgs { 1, "b", "ipc_cmd", 1, std::nullopt, std::nullopt, std::nullopt });
    // Both entry points, native and page, log the line, and the second is not silenced as a
    // repetition.
    EXPECT_EQ(log.count("warning [timing-store] worker indisponible (home introuvable ?)"), 2u) << log.text();
    EXPECT_EQ(flush_spans(get_timing_store().get()).error().message, "timing store indisponible");
}

TEST(SpanStore, PageSpansCarryThePageContextBesideTheNativeAggregates)
{
    record_native_span("ctx.native", "fts", 1.5);
    // Taken once and compared with five later results, so building a page context must leave the
    // native aggregates as they were.
    std::string const rust = native_aggregates_json();
    ASSERT_TRUE(rust.starts_with(R"([{"name":"ctx.native","family":"fts","durs":[1.5],)"));
    // `extra` is spliced in before the closing brace, so it is either empty or starts with a
    // comma.
    auto args = [](std::string extra) {
        return *json::from_text<PersistSpanArgs>(
            R"({"at_ms":1,"name":"n","family":"ipc_cmd","dur_ms":3)" + extra + "}");
    };
    // `children` wins over `children_json` when both are given. Either one is rewritten with
    // sorted keys and plain numbers, 2.50 becoming 2.5, and text that does not parse counts as an
    // empty list.
    std::pair<std::string, std::string> const rows[] = {
        { R"(,"children":{"z":1.0,"a":[2]})", R"({"a":[2],"z":1.0})" },
        { R"(,"children":[1],"children_json":"[2]")", "[1]" },
        { R"(,"children_json":"{\"b\": 2.50, \"a\": 1}")", R"({"a":1,"b":2.5})" },
        { R"(,"children_json":"{broken")", "[]" },
        { "", "[]" },
    };
    for (auto const& [extra, js] : rows)
        EXPECT_EQ(page_span_context_json(args(extra)), R"({"js":)" + js + R"(,"rust":)" + rust + "}") << extra;
}

TEST(SpanStore, TheInstanceTagIsTheIdentifiersLastPartMadeSafe)
{
    // The tag becomes part of a file name. Replacement goes by character, not by byte: the
    // two-byte "é" gives one underscore, so "dév 1" becomes "d_v_1".
    std::pair<char const*, char const*> const rows[] = {
        { "com.kelvra.zentrova-desktop.slot-2", "slot-2" },
        { "com.kelvra.zentrova-desktop", "zentrova-desktop" },
        { "com.kelvra.app.dév 1", "d_v_1" },
        { "plain", "plain" },
        { "trailing.", "" },
    };
    for (auto [identifier, tag] : rows)
        EXPECT_EQ(instance_tag_of(identifier), tag) << identifier;
    EXPECT_EQ(instance_tag(), "unknown");
    set_instance_tag("com.kelvra.zentrova-desktop.dev");
    // The second call changes nothing: the first tag holds for the life of the process.
    set_instance_tag("com.kelvra.zentrova-desktop.bridge");
    EXPECT_EQ(instance_tag(), "dev");
}

TEST(SpanStore, TheProcessStoreWritesWhatItWasGivenUnderItsTag)
{
    TempHome home;
    set_instance_tag("com.kelvra.zentrova-desktop.slot-3");
    ASSERT_TRUE(get_timing_store());
    for (int i = 0; i < 130; ++i)
        persist_js_spans(
            PersistSpanArgs { 1'700'000'000'000, "conv_save", "ipc_cmd", 2.0 + i, "c1", std::nullopt, R"([{"n":1}])" });
    ASSERT_TRUE(flush_spans(get_timing_store().get()));
    auto spool = read_tier3_spool(TempHome::slurp(home.dot() / "timing-tier3-spool.slot-3.json"));
    ASSERT_TRUE(spool);
    ASSERT_EQ(spool->stats.size(), 1u);
    // The stat counts all 130 spans even where samples are pruned. That it is still in the spool
    // after a successful flush shows that success does not mean a server accepted it.
    EXPECT_EQ(spool->stats[0].count, 130u);
    ASSERT_GE(spool->samples.size(), 100u) << "one family keeps its 100 longest and 100 latest";
    EXPECT_EQ(spool->samples[0].conv_id, "c1");
    EXPECT_TRUE(spool->samples[0].children_json->starts_with(R"({"js":[{"n":1}],"rust":[)"));
    // Tag, start time, then a running number, which keeps spans with equal start times apart.
    EXPECT_TRUE(spool->samples[0].key.starts_with("slot-3:1700000000000:"));
}
