/*
 * Tests the background worker that applies saves and deletions to the search index, first through
 * the scheduling functions and then through the application's commands. Scheduling only queues a
 * job, so a test waits by polling the index from a connection of its own, or by reading the
 * worker's backlog and counters. Those counters and the coalescing window belong to the whole
 * process: totals are compared with an earlier reading, and the window is set back to 0 after a
 * change. The start tests need a process in which nothing has run yet, so they run in a child
 * process.
 */
#include <conversations/fts/indexing.hpp>
#include <conversations/fts/schema.hpp>
#include <conversations/index_service.hpp>
#include <conversations/indexer.hpp>
#include <conversations/store_paths.hpp>

#include "command_fixture.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace zv::conversations;
using zv::conversations::test_support::TempDir;
using zv::conversations::test_support::wait_for_indexer_idle;
namespace json = zv::json;
namespace ts = zv::conversations::test_support;

namespace {

std::string indexed_title(std::filesystem::path const& folder, std::string const& conv_id)
{
    auto db = fts::open_search_index(folder);
    if (!db)
        return "<no index>";
    auto v = db->query_optional_text("SELECT title FROM fts_convs WHERE conv_id = ?1", { conv_id });
    return v && *v ? **v : "<none>";
}

// Waits (bounded) until the indexed title of the conversation reads `want`.
bool eventually_title(std::filesystem::path const& folder, std::string const& conv_id, std::string const& want)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        if (indexed_title(folder, conv_id) == want)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The key must exist, because the result of find is used without a check.
uint64_t worker_stat(char const* key) { return indexer_stats_json().find(key)->as_uint(); }

} // namespace

TEST(IndexerStart, SnapshotBeforeAnyJobStartsNothing)
{
    // In this style the child starts the test program again and runs only this test. A plain fork
    // would inherit the counters and settings left by the tests before it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child ends with _Exit: the folder goes with its scope, before that.
            bool ok = [] {
                TempDir t;
                // The folder itself does not exist either. Taking a snapshot must neither create
                // it nor start the worker, and the last condition looks at the disk after the call
                // to confirm it. The results are gathered in one bool because a failed EXPECT
                // inside the child would not reach the parent; only the exit code does.
                auto snap = fts_index_snapshot(t.path / "conversations");
                bool ok = snap && snap->find("backlog_pending")->as_uint() == 0 && !snap->find("worker_running")->as_bool()
                    && !snap->find("exists")->as_bool() && snap->find("bytes")->as_uint() == 0
                    && snap->find("freelist_ratio")->is_null() && snap->find("segment_ratio")->is_null()
                    && indexer_backlog().first == 0 && !indexer_backlog().second
                    && !std::filesystem::exists(t.path / "conversations");
                auto w = indexer_stats_json();
                ok = ok && w.find("last_reindex_at_ms")->is_null() && w.find("last_compaction_at_ms")->is_null()
                    && w.find("last_compaction_reason")->is_null() && w.find("segment_ratio")->is_null()
                    && w.find("total_reindex")->as_uint() == 0;
                return ok;
            }();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The sink can be set once, and a second call is ignored without an error. Setting it in the main
// process would fix it for all the tests that follow, which is why this too happens in a child.
TEST(IndexerStart, FirstSinkStays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int first = 0;
            int second = 0;
            set_conversations_park_event_sink([&](std::string, nlohmann::json) { ++first; });
            set_conversations_park_event_sink([&](std::string, nlohmann::json) { ++second; });
            (*conversations_park_event_sink())("x", {});
            std::_Exit(first == 1 && second == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Indexer, ThreadCarriesItsName)
{
    TempDir t;
    // Any job will do here: it makes sure that the worker thread exists before its name is looked
    // up.
    schedule_fts_maintenance(t.path);
    wait_for_indexer_idle();
    bool found = false;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/task")) {
        // Linux lists one directory for each thread, and its comm file ends with a line break,
        // which has to be part of the comparison.
        if (ts::read_text(e.path() / "comm") == "conv-fts-indexe\n")
            found = true;
    }
    EXPECT_TRUE(found) << "kernel name cut to 15 bytes";
    EXPECT_FALSE(std::filesystem::exists(fts::index_path(t.path))) << "maintenance never creates the index";
}

TEST(Indexer, RepeatedSavesCoalesceToTheLastText)
{
    TempDir t;
    constexpr auto window = std::chrono::milliseconds(3000);
    set_coalesce_ms(window.count());
    // The window runs from the first reindex's start. Only a try whose three later texts were all sent inside it
    // proves the coalescing; a machine too loaded for that gets another try under a new id.
    bool conclusive = false;
    for (int attempt = 0; attempt < 3 && !conclusive; ++attempt) {
        std::string id = "c" + std::to_string(attempt);
        // Read again on each attempt, since an inconclusive one also moves the counters.
        auto deferrals = worker_stat("coalesced_deferrals");
        auto total = worker_stat("total_reindex");
        auto sent_first = std::chrono::steady_clock::now();
        schedule_fts_reindex_in(t.path, id, R"({"convId":")" + id + R"(","title":"first"})");
        ASSERT_TRUE(eventually_title(t.path, id, "first"));
        for (auto title : { "second", "third", "fourth" })
            schedule_fts_reindex_in(t.path, id, R"({"convId":")" + id + R"(","title":")" + title + "\"}");
        // Measured from before the first text was sent, hence earlier than the start of its
        // reindex. Less than 3000 ms by this clock therefore means that the later texts really
        // fell inside the window.
        conclusive = std::chrono::steady_clock::now() - sent_first < window;
        ASSERT_TRUE(eventually_title(t.path, id, "fourth"));
        // Waiting for idle lets any further reindex finish and be counted, so that the exact
        // comparison below would notice it.
        wait_for_indexer_idle();
        if (!conclusive)
            continue;
        // The first text is indexed at once and the last of the three waiting ones after the
        // window, which makes 2 reindexes for 4 texts.
        EXPECT_EQ(worker_stat("total_reindex"), total + 2) << "the waiting texts collapse into one reindex";
        EXPECT_GE(worker_stat("coalesced_deferrals"), deferrals + 1);
    }
    set_coalesce_ms(0);
    EXPECT_TRUE(conclusive) << "no try sent its texts inside the window";
    auto w = indexer_stats_json();
    EXPECT_FALSE(w.find("last_reindex_at_ms")->is_null());
    EXPECT_GE(w.find("reindex_per_min")->as_uint(), 2u);
}

TEST(Indexer, DeletionReplacesAWaitingReindex)
{
    TempDir t;
    // A window of one minute keeps the second text waiting while the deletion is queued, so the
    // two jobs meet in the queue.
    set_coalesce_ms(60000);
    schedule_fts_reindex_in(t.path, "d", R"({"convId":"d","title":"kept?"})");
    ASSERT_TRUE(eventually_title(t.path, "d", "kept?"));
    schedule_fts_reindex_in(t.path, "d", R"({"convId":"d","title":"waiting"})");
    schedule_fts_deindex_in(t.path, "d");
    EXPECT_TRUE(eventually_title(t.path, "d", "<none>"));
    // Left at 60000, repeated saves in later tests could wait up to a minute.
    set_coalesce_ms(0);
}

// Another connection holding the write lock past the busy time-out must delay a save's indexing,
// never lose it, for a reindex and a deletion alike.
TEST(Indexer, AJobTheIndexWasTooBusyForRunsOnceTheLockGoes)
{
    TempDir t;
    set_coalesce_ms(0);
    for (bool deletion : { false, true }) {
        SCOPED_TRACE(deletion ? "deindex" : "reindex");
        schedule_fts_reindex_in(t.path, "seed", R"({"convId":"seed","title":"graine"})");
        ASSERT_TRUE(eventually_title(t.path, "seed", "graine"));
        // Work still going on from the seeding would be taken for the blocked job by the loop
        // below.
        wait_for_indexer_idle();

        auto holder = fts::open_search_index(t.path);
        ASSERT_TRUE(holder) << holder.error().message;
        // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first
        // write, and the worker would get through.
        ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE;"));
        if (deletion)
            schedule_fts_deindex_in(t.path, "seed");
        else
            schedule_fts_reindex_in(t.path, "seed", R"({"convId":"seed","title":"récolte"})");
        // Held until the worker has tried, failed and put the job back (it then waits, idle).
        bool requeued = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        // A job that has not been picked up yet also shows as pending with an idle worker. Only
        // after the worker has been seen busy does that state mean that the job was tried and put
        // back.
        bool seen_running = false;
        while (!requeued && std::chrono::steady_clock::now() < deadline) {
            auto [pending, busy] = indexer_backlog();
            seen_running = seen_running || busy;
            // Other upkeep (a checkpoint) may wait beside it.
            requeued = seen_running && pending >= 1 && !busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(requeued) << "the busy job was not kept";
        // Releasing the lock is all the test does; nothing is scheduled again, so the title can
        // only change through the job that was kept.
        ASSERT_TRUE(holder->execute_batch("COMMIT;"));
        holder->close();
        EXPECT_TRUE(eventually_title(t.path, "seed", deletion ? "<none>" : "récolte"));
    }
}

// Texts waiting for the index are kept in memory up to a budget; the jobs queued past it read the
// saved file when they run, so a burst of large saves is indexed whole without being held twice.
TEST(Indexer, JobsPastTheWaitingBudgetIndexTheSavedFile)
{
    TempDir t;
    set_coalesce_ms(0);
    schedule_fts_reindex_in(t.path, "seed", R"({"convId":"seed","title":"graine"})");
    ASSERT_TRUE(eventually_title(t.path, "seed", "graine"));
    wait_for_indexer_idle();
    // Held so that every job below waits in the queue.
    auto holder = fts::open_search_index(t.path);
    ASSERT_TRUE(holder) << holder.error().message;
    ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE;"));
    constexpr int k_jobs = 48;
    auto const body = std::string(1u << 20, 'x');
    for (int i = 0; i < k_jobs; ++i) {
        auto id = "big-" + std::to_string(i);
        auto doc = [&](char const* title) {
            return R"({"convId":")" + id + R"(","title":")" + title + R"(","messages":[{"type":"user","content":")" + body + R"("}]})";
        };
        // The file and the queued text differ in their title, so the index tells later which of
        // them was read. The file has to be written before the job is queued, because a job past
        // the budget opens it when it runs.
        ts::write_text(conv_file_path_in(t.path, id), doc("sur disque"));
        schedule_fts_reindex_in(t.path, id, doc("en attente"));
    }
    ASSERT_TRUE(holder->execute_batch("COMMIT;"));
    holder->close();
    // Each conversation has to arrive, from either source. The exact point where the budget runs
    // out is left open, and only the first and the last job are tied to one source.
    for (int i = 0; i < k_jobs; ++i) {
        auto id = "big-" + std::to_string(i);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (indexed_title(t.path, id) == "<none>" && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto title = indexed_title(t.path, id);
        EXPECT_TRUE(title == "en attente" || title == "sur disque") << id << ": " << title;
    }
    // 48 MB of texts is past the budget: the last jobs read what was saved.
    EXPECT_EQ(indexed_title(t.path, "big-" + std::to_string(k_jobs - 1)), "sur disque");
    EXPECT_EQ(indexed_title(t.path, "big-0"), "en attente");
    wait_for_indexer_idle();
}

TEST(Indexer, UnparsableTextStillCountsAsAReindex)
{
    TempDir t;
    set_coalesce_ms(0);
    auto total = worker_stat("total_reindex");
    auto written = worker_stat("total_rows_written");
    schedule_fts_reindex_in(t.path, "p", "{not json");
    // No title will ever appear for this text, so the counter is the only thing to wait on. The
    // wait is limited to 400 rounds of 5 ms, about two seconds.
    for (int i = 0; i < 400 && worker_stat("total_reindex") == total; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    wait_for_indexer_idle();
    EXPECT_EQ(worker_stat("total_reindex"), total + 1);
    EXPECT_EQ(worker_stat("total_rows_written"), written);
    // The size is that of the text received, here the 9 bytes of "{not json", even though no row
    // came of it.
    EXPECT_EQ(indexer_stats_json().find("last_reindex_bytes")->as_uint(), 9u);
}

TEST(Indexer, RepairRebuildsFromTheFiles)
{
    TempDir t;
    ts::write_text(t.path / "conv__r.json", R"({"convId":"r","title":"réparé"})");
    // Creates an index that knows no conversation while the folder holds one. The connection is a
    // temporary and is gone before the repair is queued.
    ASSERT_TRUE(fts::open_search_index(t.path));
    schedule_fts_repair(t.path);
    EXPECT_TRUE(eventually_title(t.path, "r", "réparé"));
}

namespace {

class IndexCommands : public ts::CommandTest { };

} // namespace

// A setting answers with the stored value, up to the largest 64-bit number. A negative, fractional
// or missing value is refused with a message that names the argument, and the value stored before
// stays in force.
TEST_F(IndexCommands, SettingsReplyWhatTheyStored)
{
    EXPECT_EQ(call("fts_set_coalesce_ms", R"({"ms":0})").payload, R"({"coalesce_ms":0})");
    EXPECT_EQ(call("fts_set_coalesce_ms", R"({"ms":18446744073709551615})").payload,
        R"({"coalesce_ms":18446744073709551615})");
    for (auto bad : { R"({"ms":-1})", R"({"ms":1.5})", "{}" }) {
        auto a = call("fts_set_coalesce_ms", bad);
        EXPECT_FALSE(a.ok) << bad;
        EXPECT_TRUE(a.payload.starts_with("invalid args `ms` for command `fts_set_coalesce_ms`: ")) << a.payload;
    }
    EXPECT_EQ(coalesce_ms(), 18446744073709551615ull);
    // The huge value was really stored, so it has to be undone before anything else is saved.
    set_coalesce_ms(0);
    EXPECT_EQ(call("fts_set_reindex_mode", R"({"delta":false})").payload, "false");
    EXPECT_FALSE(fts::delta_reindex());
    EXPECT_EQ(call("fts_set_reindex_mode", R"({"delta":true})").payload, "true");
    EXPECT_FALSE(call("fts_set_reindex_mode", R"({"delta":"no"})").ok);
    EXPECT_EQ(call("fts_set_search_repair_worker", R"({"on":true})").payload, "true");
    auto snap = ok_value("fts_index_snapshot", "{}");
    EXPECT_TRUE(snap.find("search_drift")->find("repair_worker")->as_bool());
}

TEST_F(IndexCommands, SnapshotOfAMissingIndexCreatesNothing)
{
    auto a = call("fts_index_snapshot", "{}");
    // The folder is still absent when the snapshot is taken and must be so afterwards. The answer
    // nevertheless gives the path where the index would be, with null for ratios that cannot be
    // computed.
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_TRUE(a.payload.starts_with(R"({"backlog_pending":)")) << a.payload;
    auto snap = json::parse(a.payload);
    EXPECT_FALSE(snap->find("exists")->as_bool());
    EXPECT_TRUE(snap->find("freelist_ratio")->is_null());
    EXPECT_EQ(snap->find("path")->as_string(), (folder / "search_index.sqlite3").string());
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::vector<std::string> keys;
    for (auto const& [k, v] : snap->find("worker")->as_object())
        keys.push_back(k);
    // Fixes the size of the worker section: adding or removing a statistic means changing this
    // number as well.
    EXPECT_EQ(keys.size(), 17u);
}

// Follows one conversation through save, search, partial save and deletion. A command returns
// before the worker has done its part, so each step waits for the index before it searches.
TEST_F(IndexCommands, SavesAndDeletesReachTheIndexAndSearch)
{
    set_coalesce_ms(0);
    auto save = call("conv_save",
        R"({"convId":"s1","payload":"{\"convId\":\"s1\",\"title\":\"Jardin\",\"messages\":[{\"type\":\"user\",\"content\":\"tomates cerises\"}]}","meta":null})");
    ASSERT_TRUE(save.ok) << save.payload;
    ASSERT_TRUE(eventually_title(folder, "s1", "Jardin"));
    // "tomate" finds "tomates" because words match as prefixes. The search also has to accept null
    // for maxResults, and the calls below leave out mode and maxResults altogether.
    auto found = ok_value("conv_search", R"({"query":"tomate","mode":"tokens","scope":"all","maxResults":null})");
    EXPECT_EQ(found.find("totalHits")->as_uint(), 1u) << json::write(found);
    EXPECT_FALSE(found.find("indexRebuilding")) << json::write(ok_value("fts_index_snapshot", "{}"));
    auto by_title = ok_value("conv_search", R"({"query":"jardin","scope":"title"})");
    EXPECT_EQ(by_title.find("results")->as_array()[0].find("matchedIn")->as_string(), "title");

    // This delta changes only the title and carries no message. The index has to take up the new
    // title from it just as from a full save.
    auto delta = call("conv_save_delta",
        R"({"convId":"s1","meta":null,"delta":"{\"baseSeq\":0,\"meta\":{\"convId\":\"s1\",\"title\":\"Potager\"}}"})");
    ASSERT_TRUE(delta.ok) << delta.payload;
    ASSERT_TRUE(eventually_title(folder, "s1", "Potager"));

    ASSERT_TRUE(call("conv_delete", R"({"convId":"s1"})").ok);
    ASSERT_TRUE(eventually_title(folder, "s1", "<none>"));
    auto none = ok_value("conv_search", R"({"query":"tomate"})");
    EXPECT_EQ(none.find("totalHits")->as_uint(), 0u);
    EXPECT_EQ(none.find("totalConversations")->as_uint(), 0u);
}

TEST_F(IndexCommands, SearchWithDriftQueuesTheRepair)
{
    set_coalesce_ms(0);
    std::filesystem::create_directories(folder);
    // Written straight to disk, past the save command, so no job is queued for it. Only the search
    // can notice the difference, and since opening the index does not rebuild it, the title that
    // appears later proves that the search queued the repair.
    ts::write_text(folder / "conv__late.json", R"({"convId":"late","title":"Orage"})");
    auto first = ok_value("conv_search", R"({"query":"orage"})");
    EXPECT_TRUE(first.find("indexRebuilding") && first.find("indexRebuilding")->as_bool()) << json::write(first);
    ASSERT_TRUE(eventually_title(folder, "late", "Orage"));
    auto second = ok_value("conv_search", R"({"query":"orage"})");
    EXPECT_EQ(second.find("totalHits")->as_uint(), 1u);
    // When nothing is wrong the key is absent, not false.
    EXPECT_FALSE(second.find("indexRebuilding"));
}

TEST_F(IndexCommands, SearchFailsWithTheOpenText)
{
    // A folder where the index file should be cannot be opened, nor moved aside as damaged.
    std::filesystem::create_directories(folder / "search_index.sqlite3");
    auto a = call("conv_search", R"({"query":"x"})");
    EXPECT_FALSE(a.ok);
    // The part after the prefix is SQLite's own text for a file it cannot open, passed on
    // unchanged.
    EXPECT_EQ(a.payload, "fts open: unable to open database file");
}

// Damage is not reported as an error: the search answers normally with the rebuilding flag,
// because a new empty index has taken the place of the damaged one. The conversation file is the
// source from which the worker then fills it, without any further request.
TEST_F(IndexCommands, SearchOnADamagedIndexAnswersRebuildingAndTheRepairHeals)
{
    set_coalesce_ms(0);
    std::filesystem::create_directories(folder);
    ts::write_text(folder / "conv__a.json", R"({"convId":"a","title":"Orage"})");
    ts::write_text(folder / "search_index.sqlite3", std::string(4096, 'x'));
    auto first = ok_value("conv_search", R"({"query":"orage"})");
    EXPECT_TRUE(first.find("indexRebuilding") && first.find("indexRebuilding")->as_bool()) << json::write(first);
    ASSERT_TRUE(eventually_title(folder, "a", "Orage"));
    auto second = ok_value("conv_search", R"({"query":"orage"})");
    EXPECT_EQ(second.find("totalHits")->as_uint(), 1u);
}
