// Window transitions reach the park-event sink from the writer thread, in order, with the count
// of those dropped while the queue was full.
#include <os_ui/input_monitor.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zv::os_ui;

namespace {

struct Recorded {
    std::string event;
    nlohmann::json detail;
    std::string thread;
};

// The process-wide sink is set once: it forwards to what the test holds.
struct Journal {
    // Guards the records, stalled and waiting, which the writer thread and the test thread share.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Recorded> records;
    bool stalled { false };
    // Calls to add that have arrived but not yet stored their record.
    int waiting { 0 };

    void add(std::string event, nlohmann::json detail)
    {
        // Linux limits a thread name to 16 bytes with its terminator; "input-forensics" takes 15,
        // so it fits whole.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock lock(mutex);
        // Counted and announced before the wait below, so a test can tell that the writer is held
        // in the sink.
        ++waiting;
        changed.notify_all();
        // Waiting releases the mutex, which lets the test thread call set_stalled. While held
        // here, the calling thread cannot go back to emptying the queue.
        changed.wait(lock, [&] { return !stalled; });
        --waiting;
        records.push_back({ std::move(event), std::move(detail), name });
        changed.notify_all();
    }
    bool wait_for(size_t count)
    {
        std::unique_lock lock(mutex);
        // The predicate is tested under the lock, so records that arrived before the call count
        // too. The result is false if 30 seconds pass first.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return records.size() >= count; });
    }
    bool wait_for_writer_in_sink()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting > 0; });
    }
    void set_stalled(bool on)
    {
        std::lock_guard lock(mutex);
        stalled = on;
        changed.notify_all();
    }
    std::vector<Recorded> take()
    {
        std::lock_guard lock(mutex);
        // Hands over the records and leaves the journal empty, so the next wait_for counts from
        // zero.
        return std::exchange(records, {});
    }
};

Journal& journal()
{
    static Journal j;
    static bool once = [] {
        set_input_monitor_park_event_sink([](std::string event, nlohmann::json detail) { journal().add(std::move(event), std::move(detail)); });
        // A second sink never replaces the first.
        set_input_monitor_park_event_sink([](std::string, nlohmann::json) { FAIL() << "second sink used"; });
        return true;
    }();
    (void)once;
    return j;
}

} // namespace

TEST(InputMonitor, FocusAndBlurAreWrittenInOrderByTheWriterThread)
{
    auto& j = journal();
    // The journal outlives a single test; this drops what earlier ones left.
    j.take();
    record_input_window_transition("main", "focused:true");
    record_input_window_transition("main", "focused:false");
    ASSERT_TRUE(j.wait_for(2));
    auto records = j.take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].event, "input_window_transition");
    EXPECT_EQ(records[0].detail["window"], "main");
    EXPECT_EQ(records[0].detail["transition"], "focused:true");
    EXPECT_EQ(records[1].detail["transition"], "focused:false");
    EXPECT_EQ(records[0].detail["dropped_before_write"], 0);
    EXPECT_EQ(records[1].detail["dropped_before_write"], 0);
    // This many milliseconds after the Unix epoch falls in September 2020, so a time given in
    // seconds would fail.
    EXPECT_GT(records[0].detail["observed_at_ms"].get<std::uint64_t>(), 1'600'000'000'000u);
    EXPECT_EQ(records[0].thread, "input-forensics");
}

TEST(InputMonitor, ABurstOverTheQueueIsCountedOnTheNextRecord)
{
    auto& j = journal();
    j.take();
    j.set_stalled(true);
    // The writer takes the first record and waits in the sink; 256 more fill the queue.
    record_input_window_transition("conv-2", "focused:true");
    // The burst must not start earlier: a first record still in the queue would take one of the
    // 256 places and change the count of drops.
    ASSERT_TRUE(j.wait_for_writer_in_sink());
    for (int i = 0; i < 300; ++i)
        record_input_window_transition("conv-2", "destroyed");
    j.set_stalled(false);
    // 257 is the record held in the sink plus the 256 queued. Waiting for them empties the queue,
    // so the closing record below finds room.
    ASSERT_TRUE(j.wait_for(257));
    record_input_window_transition("conv-2", "close_requested");
    ASSERT_TRUE(j.wait_for(258));
    auto records = j.take();
    ASSERT_EQ(records.size(), 258u);
    uint64_t dropped = 0;
    for (auto const& r : records)
        dropped += r.detail["dropped_before_write"].get<uint64_t>();
    // 301 offered while the writer held one: 256 queued, the rest dropped and reported once.
    EXPECT_EQ(dropped, 301u - 1 - 256);
    // records[1] is the first record queued behind the held one. It carries a count of drops, and
    // the sum over all records is 301 - 1 - 256 = 44, so nothing is reported twice.
    EXPECT_GT(records[1].detail["dropped_before_write"].get<uint64_t>(), 0u);
    EXPECT_EQ(records.back().detail["transition"], "close_requested");
    EXPECT_EQ(records.back().detail["dropped_before_write"], 0);
}

TEST(InputMonitor, StatusRecordSaysThereIsNoMouseProbe)
{
    auto& j = journal();
    j.take();
    report_input_monitor_status();
    // Taken without a wait, so the test relies on the status record reaching the sink before the
    // report call returns.
    auto records = j.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event, "input_monitor_status");
    EXPECT_EQ(records[0].detail["available"], false);
    EXPECT_EQ(records[0].detail["reason"], "native_mouse_probe_not_implemented");
}
