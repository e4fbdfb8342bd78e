/*
 * Builds a search index with a large share of free pages, schedules maintenance on it, and checks
 * that the compaction shows up in three places: the indexer statistics, the event sink and the
 * log. The work happens in the background, so the checks come only after waiting for it.
 */
#include <conversations/fts/schema.hpp>
#include <conversations/indexer.hpp>

#include "command_fixture.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zv::conversations;
using zv::conversations::test_support::LogCapture;
using zv::conversations::test_support::TempDir;
namespace json = zv::json;

TEST(IndexMaintenance, BloatedIndexIsCompactedAndReported)
{
    TempDir t;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::mutex mutex;
    // The sink may be called from another thread, hence the mutex around the event list, which the
    // final checks take as well.
    set_conversations_park_event_sink([&](std::string event, nlohmann::json detail) {
        std::lock_guard lock(mutex);
        events.emplace_back(std::move(event), std::move(detail));
    });
    {
        // The inner scope closes this connection before maintenance is scheduled on the same
        // index.
        auto db = fts::open_search_index(t.path);
        ASSERT_TRUE(db);
        // Few distinct words keep the FTS index small; the stored content makes the file large.
        std::string text;
        // Each pass adds 8 bytes, so the text ends at exactly 1100000 bytes after 137500 passes;
        // 40 rows then hold about 44 MB, above the 33554432 asserted below.
        while (text.size() < 1100000)
            text += "aaa bbb ";
        ASSERT_TRUE(db->execute_batch("BEGIN"));
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(db->execute("INSERT INTO messages_fts(text) VALUES (?1)", { text }));
        ASSERT_TRUE(db->execute_batch("COMMIT"));
        // Dropping every second row leaves its pages free inside the file, which lifts the
        // freelist ratio over 0.25 without shrinking the file.
        ASSERT_TRUE(db->execute_batch("DELETE FROM messages_fts WHERE rowid % 2 = 0"));
        ASSERT_TRUE(fts::checkpoint_wal(*db));
        auto stats = fts::index_file_stats(*db);
        ASSERT_TRUE(stats);
        ASSERT_GE(stats->size_bytes, 33554432);
        ASSERT_GE(stats->freelist_ratio, 0.25);
    }
    LogCapture log;
    schedule_fts_maintenance(t.path);
    test_support::wait_for_indexer_idle();
    // Idle alone does not prove the result has been published, so the timestamp is polled for up
    // to about 5 seconds more.
    for (int i = 0; i < 500 && indexer_stats_json().find("last_compaction_at_ms")->is_null(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto w = indexer_stats_json();
    EXPECT_EQ(w.find("last_compaction_reason")->as_string(), "freelist");
    EXPECT_LT(w.find("last_compaction_after_mb")->as_uint(), w.find("last_compaction_before_mb")->as_uint());
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "fts_index_bloat");
    EXPECT_EQ(events[0].second["reason"], "freelist");
    EXPECT_EQ(events[0].second["data_rows"], 0);
    EXPECT_TRUE(log.contains("→ optimize+VACUUM"));
    EXPECT_TRUE(log.contains("[conversations] fts compaction done: "));
}
