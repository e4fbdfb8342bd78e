/*
 * Runs a single background thread that keeps the full-text indexes in step with the saved
 * conversations. Callers put jobs in a map keyed by folder and conversation, where a newer job
 * replaces the waiting one, and then signal the thread. It drains the map, spacing out reindexes
 * of the same conversation, trying again when another connection holds the index, and leaving
 * repair and maintenance until no conversation work is due or deferred. When nothing more can run,
 * it checkpoints the WAL and goes back to sleep. Queue and statistics have separate mutexes, and
 * neither is held while a job runs.
 */
#include <conversations/atomic_write.hpp>
#include <conversations/fts/indexing.hpp>
#include <conversations/fts/schema.hpp>
#include <conversations/indexer.hpp>
#include <conversations/lenient_json.hpp>
#include <conversations/store_paths.hpp>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <core/paths.hpp>
#include <core/cut_values.hpp>
#include <core/fs.hpp>
#include <deque>
#include <fmt/format.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <thread>

namespace zv::conversations {

namespace {

    using Clock = std::chrono::steady_clock;
    using Key = std::pair<std::string, std::string>;

    // Counted in finished reindex jobs, over all folders together.
    constexpr uint64_t k_maintenance_every = 300;
    // 32 MiB: a smaller index is not compacted, whatever its state.
    constexpr int64_t k_compact_min_bytes = 33554432;
    // 128 MiB: below this the segment rows are not counted, so free pages are the sole reason to
    // compact.
    constexpr int64_t k_segments_min_bytes = 134217728;
    // The texts waiting for the index stay in memory up to this much; later jobs read the saved
    // file instead, so a burst of large saves is not held twice.
    constexpr size_t k_waiting_text_budget = 32u << 20;

    // A wake-up channel with room for exactly one signal.
    struct WakeChannel {
        std::mutex mutex;
        std::condition_variable cv;
        // A flag is enough, since one wake-up drains the whole queue: ten offers before the worker
        // wakes cause one drain.
        bool signalled { false };

        void offer()
        {
            {
                std::lock_guard lock(mutex);
                if (signalled)
                    return;
                signalled = true;
            }
            cv.notify_one();
        }
        void wait()
        {
            std::unique_lock lock(mutex);
            // The condition covers both a spurious wake-up and a signal given before the wait
            // began. The flag is cleared before the drain starts, so a job queued during it leaves
            // a new signal and is not missed.
            cv.wait(lock, [this] { return signalled; });
            signalled = false;
        }
    };

    // The mutex guards the fields beside it; the wake channel has its own. The worker, the callers
    // and the deferral thread all share this object, which is never freed.
    struct IndexerQueue {
        std::mutex mutex;
        std::map<Key, FtsJob> pending;
        // Must equal the sum of the payload sizes in pending. It is unsigned, so whoever adds,
        // replaces or extracts a job has to adjust it under the same lock.
        size_t waiting_text_bytes { 0 };
        // When the last reindex of each conversation started; the coalescing interval is measured
        // from there.
        std::map<Key, Clock::time_point> last_starts;
        bool busy { false };
        // True while a timer thread sleeps, so that at most one is waiting at a time.
        bool defer_pending { false };
        WakeChannel wake;
    };

    // Guarded by g_stats_mutex. A zero time stamp means that the event has not happened yet, and
    // indexer_stats_json reports it as an empty value.
    struct IndexerStats {
        uint64_t last_reindex_at_ms { 0 };
        double last_reindex_dur_ms { 0 };
        int64_t last_reindex_bytes { 0 };
        uint64_t total_reindex { 0 };
        uint64_t last_reindex_rows_written { 0 };
        uint64_t last_reindex_rows_unchanged { 0 };
        uint64_t total_rows_written { 0 };
        std::deque<uint64_t> recent;
        int64_t last_wal_bytes { 0 };
        uint64_t checkpoints_busy { 0 };
        uint64_t coalesced_deferrals { 0 };
        std::optional<double> segment_ratio;
        uint64_t last_compaction_at_ms { 0 };
        std::string last_compaction_reason;
        int64_t last_compaction_before_mb { 0 };
        int64_t last_compaction_after_mb { 0 };
        double last_compaction_dur_ms { 0 };
    };

    std::atomic<uint64_t> g_coalesce_ms { 60000 };
    std::atomic<uint64_t> g_reindex_counter { 0 };

    std::once_flag g_queue_once;
    // Null until the first job starts the worker, which lets indexer_backlog look without starting
    // it.
    std::atomic<IndexerQueue*> g_queue { nullptr };

    std::mutex g_stats_mutex;
    IndexerStats g_stats;

    std::mutex g_sink_mutex;
    std::atomic<bool> g_sink_set { false };
    ParkEventSink g_sink;

    std::mutex g_span_mutex;
    SpanRecorder g_span_recorder;

    char const* kind_name(FtsJobKind kind)
    {
        switch (kind) {
        case FtsJobKind::ReindexConv:
            return "reindex_conv";
        case FtsJobKind::DeindexConv:
            return "deindex_conv";
        case FtsJobKind::Repair:
            return "repair";
        case FtsJobKind::Maintenance:
            return "maintenance";
        }
        return "maintenance";
    }

    void drain_fts_queue(IndexerQueue& q);

    void run_indexer(IndexerQueue* q)
    {
        set_current_thread_name("conv-fts-indexer");
        for (;;) {
            q->wake.wait();
            drain_fts_queue(*q);
        }
    }

    IndexerQueue& ensure_indexer_started()
    {
        std::call_once(g_queue_once, [] {
            // Not freed on purpose: the detached threads use the queue until the process ends.
            auto* q = new IndexerQueue();
            try {
                std::thread(run_indexer, q).detach();
            } catch (std::exception const&) {
                spdlog::critical("spawn conv-fts-indexer");
                std::abort();
            }
            // The release store pairs with the acquire loads, so a thread that sees the pointer
            // also sees the finished queue.
            g_queue.store(q, std::memory_order_release);
        });
        return *g_queue.load(std::memory_order_acquire);
    }

    bool index_exists(std::filesystem::path const& folder)
    {
        std::error_code ec;
        return std::filesystem::exists(fts::index_path(folder), ec);
    }

    double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

    // The recorder is called with g_span_mutex held, so it must not call set_span_recorder, which
    // would deadlock.
    void record_span(std::string const& name, double ms)
    {
        std::lock_guard lock(g_span_mutex);
        if (g_span_recorder)
            g_span_recorder(name, "fts", ms);
    }

    // Rebuilds first if needed, then decides on the resulting file whether a compaction pays. Many
    // free pages or many index blocks per text justify it; both tests depend on the minimum sizes
    // above.
    void run_maintenance(fts::Connection& db, std::filesystem::path const& folder)
    {
        if (auto r = fts::rebuild_if_needed(db, folder); !r) {
            spdlog::warn("[conversations] fts maintenance rebuild failed: {}", r.error().message);
            return;
        }
        auto stats = fts::index_file_stats(db);
        if (!stats) {
            spdlog::warn("[conversations] fts stats failed: {}", stats.error().message);
            return;
        }
        auto bytes = stats->size_bytes;
        auto free = stats->freelist_ratio;
        if (bytes < k_compact_min_bytes)
            return;
        std::optional<fts::SegmentRowCounts> counts;
        if (bytes >= k_segments_min_bytes) {
            if (auto c = fts::segment_row_counts(db)) {
                counts = *c;
                // Keeps the division below from meeting zero. With 1000 texts, 3000 blocks are
                // still accepted and 3001 give the reason "segments".
                if (c->content_rows >= 1) {
                    std::lock_guard lock(g_stats_mutex);
                    g_stats.segment_ratio = static_cast<double>(c->data_rows) / static_cast<double>(c->content_rows);
                }
            }
        }
        std::string reason;
        if (free >= 0.25)
            reason = "freelist";
        else if (counts && counts->content_rows >= 1 && counts->data_rows > 3 * counts->content_rows)
            reason = "segments";
        else
            return;
        int64_t mb = bytes / 1048576;
        int64_t data_rows = counts ? counts->data_rows : 0;
        int64_t content_rows = counts ? counts->content_rows : 0;
        if (auto const* sink = conversations_park_event_sink()) {
            nlohmann::json detail = { { "reason", reason }, { "bytes", bytes }, { "mb", mb },
                { "freelist_ratio", free }, { "data_rows", data_rows }, { "content_rows", content_rows } };
            (*sink)("fts_index_bloat", std::move(detail));
        }
        spdlog::info(
            "[conversations] fts compaction ({}): {} Mo, {:.1f}% pages libres, {} seg/{} docs → optimize+VACUUM",
            reason, mb, free * 100.0, data_rows, content_rows);
        auto start = Clock::now();
        // The merge comes before VACUUM because it frees the pages of the old segments, which
        // VACUUM then removes from the file.
        if (auto r = db.execute_batch("INSERT INTO messages_fts(messages_fts) VALUES('optimize');"); !r) {
            spdlog::warn("[conversations] fts compaction failed: {}", r.error().message);
            return;
        }
        if (auto r = db.execute_batch("VACUUM;"); !r) {
            spdlog::warn("[conversations] fts compaction failed: {}", r.error().message);
            return;
        }
        double duration = ms_of(Clock::now() - start);
        auto after = fts::index_file_stats(db);
        int64_t after_mb = after ? after->size_bytes / 1048576 : 0;
        spdlog::info("[conversations] fts compaction done: {} Mo → {} Mo", mb, after_mb);
        // Locked only now, so that readers of the statistics do not wait for the compaction.
        std::lock_guard lock(g_stats_mutex);
        g_stats.last_compaction_at_ms = now_unix_ms();
        g_stats.last_compaction_reason = reason;
        g_stats.last_compaction_before_mb = mb;
        g_stats.last_compaction_after_mb = after_mb;
        g_stats.last_compaction_dur_ms = duration;
    }

    std::atomic<bool> g_quick_checked { false };

    // Once a run, before its first maintenance: a partly damaged file would answer partial results.
    void quick_check_once(fts::SqlResult<fts::Connection>& db, std::filesystem::path const& folder)
    {
        // A failed opening returns before the exchange and so does not use up the one check of
        // this process.
        if (!db || g_quick_checked.exchange(true))
            return;
        auto ok = fts::index_passes_quick_check(*db);
        if (ok && *ok)
            return;
        if (!ok && !fts::is_damaged_index(ok.error())) {
            spdlog::warn("[conversations] fts quick check failed: {}", ok.error().message);
            return;
        }
        // Since db is a reference, the caller goes on with the fresh connection, or with the error
        // if reopening failed.
        db->close();
        db = fts::reopen_after_damage(folder);
    }

    // Another connection (a search, a checkpoint, a second instance) held the file past the busy time-out.
    bool index_busy(fts::SqlError const& error)
    {
        // The low byte is the primary code: 517 (SQLITE_BUSY_SNAPSHOT) becomes 5, SQLITE_BUSY.
        int primary = error.code & 0xff;
        return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    }

    // Gives 250, 500, 1000, 2000 and 4000 ms, then 5000 ms from the sixth try on. Capping the
    // shift at 5 keeps it from overflowing however often the job fails. This is a lower bound: a
    // reindex must also respect the coalescing interval.
    Clock::duration busy_back_off(unsigned retries)
    {
        return std::chrono::milliseconds(std::min<int64_t>(250LL << std::min(retries, 5u), 5000));
    }

    // True when the job failed only because the index was busy and may be tried again.
    bool run_job(std::filesystem::path const& folder, std::string const& key, FtsJob const& job)
    {
        bool busy = false;
        auto start = Clock::now();
        size_t text_bytes = job.payload.size();
        std::optional<fts::ReindexCounts> counts;
        if (job.kind == FtsJobKind::Maintenance)
            sweep_stale_temp_files(folder);
        // Opening would create the index, so maintenance leaves a folder without one alone. Its
        // stale temporary files have been swept by then.
        bool skip = job.kind == FtsJobKind::Maintenance && !index_exists(folder);
        if (!skip) {
            auto db = fts::open_search_index(folder);
            if (job.kind == FtsJobKind::Maintenance)
                quick_check_once(db, folder);
            if (!db) {
                busy = index_busy(db.error());
                spdlog::warn("[conversations] fts open failed: {}", db.error().message);
            } else {
                switch (job.kind) {
                case FtsJobKind::ReindexConv: {
                    std::string saved;
                    // Read at run time, so saves made while the job waited are included.
                    if (job.read_saved_file) {
                        // Gone since: its deletion's job takes it out of the index.
                        auto text = zv::fs::read_file(conv_file_path_in(folder, key));
                        if (!text)
                            break;
                        saved = std::move(*text);
                        text_bytes = saved.size();
                    }
                    auto doc = parse_json_lenient(job.read_saved_file ? saved : job.payload);
                    if (!doc) {
                        spdlog::warn("[conversations] fts parse {} failed: {}", cut_with_ellipsis(key),
                            cut_with_ellipsis(doc.error().message));
                        break;
                    }
                    // The rebuild reads the id from the document: one that names another (or none)
                    // is left out here too, so that both agree.
                    if (auto own = fts::document_conv_id(*doc); own != key) {
                        spdlog::warn("[conversations] fts index {} skipped: the document's convId is {}",
                            cut_with_ellipsis(key), own ? cut_with_ellipsis(*own) : std::string("absent"));
                        // Rows from an earlier, valid state of the document are removed too;
                        // otherwise the search would still find them.
                        if (auto r = fts::deindex_conversation(*db, key); !r)
                            busy = index_busy(r.error());
                        break;
                    }
                    auto r = fts::reindex_conversation(*db, key, *doc);
                    if (!r) {
                        busy = index_busy(r.error());
                        spdlog::warn("[conversations] fts index {} failed: {}", cut_with_ellipsis(key),
                            cut_with_ellipsis(r.error().message));
                    } else {
                        counts = *r;
                    }
                    break;
                }
                case FtsJobKind::DeindexConv:
                    if (auto r = fts::deindex_conversation(*db, key); !r) {
                        busy = index_busy(r.error());
                        spdlog::warn("[conversations] fts index {} failed: {}", cut_with_ellipsis(key),
                            cut_with_ellipsis(r.error().message));
                    }
                    break;
                case FtsJobKind::Repair: {
                    auto r = fts::rebuild_if_needed(*db, folder);
                    if (!r)
                        spdlog::warn("[conversations] fts repair failed: {}", r.error().message);
                    else if (*r)
                        spdlog::info("[conversations] fts repair rebuilt index from JSON store");
                    break;
                }
                case FtsJobKind::Maintenance:
                    run_maintenance(*db, folder);
                    break;
                }
            }
        }
        // Includes opening the index and any wait for a lock, not just the indexing.
        double duration = ms_of(Clock::now() - start);
        record_span(std::string("fts.") + kind_name(job.kind), duration);

        // Leaves before the statistics, so a job that will be retried is not counted at each
        // attempt.
        if (busy)
            return true;
        if (job.kind != FtsJobKind::ReindexConv)
            return false;
        {
            std::lock_guard lock(g_stats_mutex);
            auto& s = g_stats;
            s.last_reindex_at_ms = now_unix_ms();
            s.last_reindex_dur_ms = duration;
            s.last_reindex_bytes = static_cast<int64_t>(text_bytes);
            s.total_reindex += 1;
            // Without counts (unreadable file, failed parse, foreign id or failed write) the row
            // figures stay those of the last successful reindex.
            if (counts) {
                s.last_reindex_rows_written = counts->inserted + counts->updated + counts->deleted;
                s.last_reindex_rows_unchanged = counts->unchanged;
                s.total_rows_written += s.last_reindex_rows_written;
            }
            s.recent.push_back(s.last_reindex_at_ms);
            // At 100000 ms the limit is 40000. Before 60000 it is 0, because the unsigned
            // subtraction would wrap around.
            uint64_t floor = s.last_reindex_at_ms >= 60000 ? s.last_reindex_at_ms - 60000 : 0;
            while (!s.recent.empty() && s.recent.front() < floor)
                s.recent.pop_front();
        }
        // fetch_add returns the old value, so the 300th job gets here. Queuing from the worker
        // itself is possible because it holds no queue lock during a job.
        if (g_reindex_counter.fetch_add(1) + 1 >= k_maintenance_every) {
            g_reindex_counter.store(0);
            schedule_fts_maintenance(folder);
        }
        return false;
    }

    void idle_checkpoint(std::filesystem::path const& folder)
    {
        // Checked first because opening would create the index, for example after its folder was
        // removed.
        if (!index_exists(folder))
            return;
        auto db = fts::open_search_index(folder);
        if (!db)
            return;
        auto result = fts::checkpoint_wal(*db);
        if (!result)
            return;
        // Measured after the checkpoint: 0 means that the WAL was emptied or is gone.
        auto wal = fts::wal_file_bytes(folder);
        std::lock_guard lock(g_stats_mutex);
        g_stats.last_wal_bytes = wal;
        if (result->busy != 0)
            g_stats.checkpoints_busy += 1;
    }

    // Sleeps on its own thread, so the worker stays free for jobs that arrive meanwhile. The flag
    // is cleared before the signal, so that the drain it starts may set a new timer.
    void defer_wake(IndexerQueue* q, Clock::duration wait)
    {
        set_current_thread_name("conv-fts-defer");
        std::this_thread::sleep_for(wait);
        {
            std::lock_guard lock(q->mutex);
            q->defer_pending = false;
        }
        q->wake.offer();
    }

    // Each pass scans the map under the lock, picks one job, and runs it unlocked. Removals and
    // due reindexes are taken in key order, not in order of arrival. The function returns once
    // nothing can run at present, after arranging a later wake-up for deferred jobs.
    void drain_fts_queue(IndexerQueue& q)
    {
        std::optional<std::filesystem::path> last_folder;
        for (;;) {
            std::unique_lock lock(q.mutex);
            auto coalesce = std::chrono::milliseconds(g_coalesce_ms.load(std::memory_order_relaxed));
            auto now = Clock::now();
            bool deferred = false;
            std::optional<Clock::time_point> earliest;
            std::optional<Key> chosen;
            std::optional<Key> repair;
            std::optional<Key> maintenance;
            for (auto const& [key, job] : q.pending) {
                // Jobs put back after a busy index wait here until their back-off has passed.
                if (job.not_before > now) {
                    deferred = true;
                    if (!earliest || job.not_before < *earliest)
                        earliest = job.not_before;
                    continue;
                }
                if (job.kind == FtsJobKind::DeindexConv) {
                    chosen = key;
                    break;
                }
                if (job.kind == FtsJobKind::ReindexConv) {
                    auto last = q.last_starts.find(key);
                    // With 60 seconds of coalescing, a conversation indexed at 0 s and saved at
                    // 10, 20 and 30 s is indexed again at 60 s, once, with the text of the last
                    // save.
                    if (last == q.last_starts.end() || last->second + coalesce <= now) {
                        chosen = key;
                        break;
                    }
                    deferred = true;
                    auto deadline = last->second + coalesce;
                    if (!earliest || deadline < *earliest)
                        earliest = deadline;
                    continue;
                }
                if (job.kind == FtsJobKind::Repair)
                    repair = key;
                else
                    maintenance = key;
            }
            // A deferred job holds back repair and maintenance too, so this long work does not
            // start just before a conversation becomes due.
            if (!chosen && !deferred)
                chosen = repair ? repair : maintenance;

            if (!chosen) {
                if (earliest && !q.defer_pending) {
                    q.defer_pending = true;
                    {
                        std::lock_guard stats(g_stats_mutex);
                        g_stats.coalesced_deferrals += 1;
                    }
                    // The clock may have passed the deadline since now was read only in later
                    // passes; the wait is still kept at 1 ms or more.
                    auto wait = *earliest > now ? *earliest - now : Clock::duration::zero();
                    if (wait <= std::chrono::milliseconds(1))
                        wait = std::chrono::milliseconds(1);
                    try {
                        std::thread(defer_wake, &q, wait).detach();
                    } catch (...) {
                    }
                }
                // The checkpoint is the worker's work too: it stays busy until the file is left alone.
                if (last_folder) {
                    // Callers can queue jobs during the checkpoint. Their signal stays in the wake
                    // channel, so they are handled right after this drain returns.
                    lock.unlock();
                    idle_checkpoint(*last_folder);
                    // The texts and documents of the jobs are freed: give their pages back.
                    ::malloc_trim(0);
                    lock.lock();
                }
                q.busy = false;
                return;
            }

            // Extracting the node moves the job out without copying its text, and frees the key
            // for a newer job while this one runs.
            auto node = q.pending.extract(*chosen);
            q.waiting_text_bytes -= node.mapped().payload.size();
            q.busy = true;
            // Noted at the start, so the interval runs from start to start and the duration of the
            // job counts towards it.
            if (node.mapped().kind == FtsJobKind::ReindexConv)
                q.last_starts[*chosen] = Clock::now();
            lock.unlock();

            std::filesystem::path folder(chosen->first);
            bool busy = run_job(folder, chosen->second, node.mapped());
            last_folder = folder;
            if (busy) {
                // Kept however long the other connection holds on: dropping it would lose a
                // saved conversation from the search. The back-off caps the cost of trying.
                auto& job = node.mapped();
                job.not_before = Clock::now() + busy_back_off(job.busy_retries);
                job.busy_retries += 1;
                std::lock_guard again(q.mutex);
                // A newer job of the same key supersedes the one that failed.
                auto const bytes = job.payload.size();
                // The size is read beforehand because a successful insertion moves the payload
                // away. If a newer job has the key, nothing is inserted and the byte total must
                // stay as it is.
                if (q.pending.try_emplace(node.key(), std::move(job)).second)
                    q.waiting_text_bytes += bytes;
            }
        }
    }

    json::Value nullable_u64(uint64_t v) { return v == 0 ? json::Value() : json::Value(v); }
    // JSON has no notation for NaN or infinity.
    json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

} // namespace

// Replaces a waiting job with the same folder and key, so the last request wins: a removal cancels
// a waiting reindex, and the other way round. The first call starts the worker.
void queue_fts_job(std::filesystem::path const& folder, std::string const& key, FtsJob job)
{
    auto& q = ensure_indexer_started();
    {
        std::lock_guard lock(q.mutex);
        // Normalising makes "a/./b" and "a/b" the same folder, so that their jobs merge.
        Key id { folder.lexically_normal().string(), key };
        // The replaced text is subtracted before the budget test, so a conversation does not
        // compete with its own older version.
        if (auto older = q.pending.find(id); older != q.pending.end())
            q.waiting_text_bytes -= older->second.payload.size();
        // With 30 MiB waiting, a text of 2 MiB still fits exactly, while one of 3 MiB is dropped
        // and read from its file later. The conversation must therefore be saved on disk by the
        // time the job runs.
        if (job.kind == FtsJobKind::ReindexConv && q.waiting_text_bytes + job.payload.size() > k_waiting_text_budget) {
            // Swapped out, not assigned: an assigned empty text would keep the whole buffer.
            std::string().swap(job.payload);
            job.read_saved_file = true;
        }
        q.waiting_text_bytes += job.payload.size();
        q.pending.insert_or_assign(std::move(id), std::move(job));
    }
    // Signalled after the lock is released, so the woken worker does not run straight into it.
    q.wake.offer();
}

void schedule_fts_maintenance(std::filesystem::path const& folder)
{
    // A fixed key gives one such job per folder. It shares the map with conversation ids and so
    // must differ from all of them.
    queue_fts_job(folder, k_maintenance_key, FtsJob { FtsJobKind::Maintenance, {} });
}

void schedule_fts_repair(std::filesystem::path const& folder)
{
    queue_fts_job(folder, k_repair_key, FtsJob { FtsJobKind::Repair, {} });
}

void schedule_fts_reindex_in(std::filesystem::path const& folder, std::string const& conv_id, std::string text)
{
    queue_fts_job(folder, conv_id, FtsJob { FtsJobKind::ReindexConv, std::move(text) });
}

void schedule_fts_reindex_saved_in(std::filesystem::path const& folder, std::string const& conv_id)
{
    FtsJob job { FtsJobKind::ReindexConv, {} };
    job.read_saved_file = true;
    queue_fts_job(folder, conv_id, std::move(job));
}

void schedule_fts_deindex_in(std::filesystem::path const& folder, std::string const& conv_id)
{
    queue_fts_job(folder, conv_id, FtsJob { FtsJobKind::DeindexConv, {} });
}

// The first number leaves out the job now running. The second stays true through the checkpoint
// that ends a drain.
std::pair<uint64_t, bool> indexer_backlog()
{
    auto* q = g_queue.load(std::memory_order_acquire);
    if (!q)
        return { 0, false };
    std::lock_guard lock(q->mutex);
    return { q->pending.size(), q->busy };
}

std::optional<double> last_segment_ratio()
{
    std::lock_guard lock(g_stats_mutex);
    return g_stats.segment_ratio;
}

json::Value indexer_stats_json()
{
    std::lock_guard lock(g_stats_mutex);
    auto const& s = g_stats;
    auto now = now_unix_ms();
    uint64_t floor = now >= 60000 ? now - 60000 : 0;
    uint64_t per_min = 0;
    // Counted afresh because old entries are removed only when a reindex finishes; after a quiet
    // spell the list still holds stale ones.
    for (auto t : s.recent)
        per_min += t >= floor ? 1 : 0;
    json::Object o;
    o["last_reindex_at_ms"] = nullable_u64(s.last_reindex_at_ms);
    o["last_reindex_dur_ms"] = finite_or_null(s.last_reindex_dur_ms);
    o["last_reindex_bytes"] = static_cast<long long>(s.last_reindex_bytes);
    o["total_reindex"] = s.total_reindex;
    o["last_reindex_rows_written"] = s.last_reindex_rows_written;
    o["last_reindex_rows_unchanged"] = s.last_reindex_rows_unchanged;
    o["total_rows_written"] = s.total_rows_written;
    o["last_wal_bytes"] = static_cast<long long>(s.last_wal_bytes);
    o["checkpoints_busy"] = s.checkpoints_busy;
    o["reindex_per_min"] = per_min;
    o["coalesced_deferrals"] = s.coalesced_deferrals;
    o["segment_ratio"] = s.segment_ratio ? finite_or_null(*s.segment_ratio) : json::Value();
    o["last_compaction_at_ms"] = nullable_u64(s.last_compaction_at_ms);
    o["last_compaction_reason"]
        = s.last_compaction_reason.empty() ? json::Value() : json::Value(s.last_compaction_reason);
    o["last_compaction_before_mb"] = static_cast<long long>(s.last_compaction_before_mb);
    o["last_compaction_after_mb"] = static_cast<long long>(s.last_compaction_after_mb);
    o["last_compaction_dur_ms"] = finite_or_null(s.last_compaction_dur_ms);
    return o;
}

uint64_t coalesce_ms() { return g_coalesce_ms.load(std::memory_order_relaxed); }
void set_coalesce_ms(uint64_t ms) { g_coalesce_ms.store(ms, std::memory_order_relaxed); }

// The first call wins, even with an empty function, and later ones are ignored. The sink therefore
// no longer changes once the flag is set, which lets readers use it without the lock.
void set_conversations_park_event_sink(ParkEventSink sink)
{
    std::lock_guard lock(g_sink_mutex);
    if (g_sink_set.load())
        return;
    g_sink = std::move(sink);
    // Set after the sink is in place: a reader that sees true with its acquire load also sees the
    // complete function.
    g_sink_set.store(true, std::memory_order_release);
}

ParkEventSink const* conversations_park_event_sink()
{
    if (!g_sink_set.load(std::memory_order_acquire))
        return nullptr;
    return g_sink ? &g_sink : nullptr;
}

// Can be called again at any time to replace the recorder; an empty one turns recording off.
void set_span_recorder(SpanRecorder recorder)
{
    std::lock_guard lock(g_span_mutex);
    g_span_recorder = std::move(recorder);
}

} // namespace zv::conversations
