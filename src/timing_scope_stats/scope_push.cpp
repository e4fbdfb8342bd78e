/*
 * Sends pending scope deltas to the backend from a background thread and runs the legacy back-fill
 * before the first push. Each tick calls push_once, which snapshots the table into a batch, posts
 * it without holding the table mutex, and subtracts the batch from the table once it is accepted.
 * A failed batch is kept whole and resent under the same id after a growing delay. A file lock
 * held from snapshot to acceptance keeps other processes that share the spool from sending the
 * same rows.
 */
#include <timing_scope_stats/scope_push.hpp>

#include <timing/child_run.hpp>
#include <timing/span_store.hpp>

#include <core/json/reader.hpp>
#include <core/json/writer.hpp>
#include <core/paths.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <spdlog/spdlog.h>

#include <thread>

namespace zv::timing_scope_stats {

namespace {

    // The subtraction is done in 128 bits so that extreme operands cannot overflow. 7 - 5 gives 2,
    // 5 - 7 gives 0, and INT64_MAX - (-1) is capped at INT64_MAX.
    int64_t minus_or_zero(int64_t a, int64_t b)
    {
        // Counts never go below zero, whatever the server was sent.
        __int128 d = static_cast<__int128>(a) - b;
        return d > 0 ? static_cast<int64_t>(std::min<__int128>(d, INT64_MAX)) : 0;
    }

} // namespace

ScopePushEnv real_scope_push_env()
{
    return ScopePushEnv {
        [] { return std::chrono::steady_clock::now(); },
        [] { return timing::is_internal_channel(); },
        [] { return timing::read_build_host_id(); },
        [] { return timing::new_batch_id(); },
        [](std::string const& body) { return timing::backend_request("POST", std::string(k_scope_path), body); },
    };
}

std::string scope_push_body(ScopeBatch const& batch, std::string_view host_id)
{
    json::Writer w;
    w.begin_object();
    w.key("batch_id");
    w.string(batch.batch_id);
    w.key("host_id");
    w.string(host_id);
    w.key("deltas");
    // The rows are already serialized JSON, so they are spliced in raw; written as a string they
    // would arrive quoted.
    w.raw(json::to_text(batch.rows));
    w.end_object();
    return w.take();
}

// The caller holds the table mutex. Subtracting, rather than clearing, keeps what was merged while
// the request was under way: an entry at 5 when snapshotted and at 7 on acceptance stays with 2.
void subtract_pushed_rows(ScopePendingTable& table, std::vector<ScopeHistRow> const& rows, SteadyTime now)
{
    for (auto const& row : rows) {
        auto at = table.entries.find(row_key(row));
        if (at == table.entries.end())
            continue;
        auto& entry = at->second;
        for (size_t i = 0; i < std::min(entry.buckets.size(), row.buckets.size()); ++i)
            entry.buckets[i] = minus_or_zero(entry.buckets[i], row.buckets[i]);
        entry.sum_wall_ms = std::max(entry.sum_wall_ms - row.sum_wall_ms, 0.0);
        entry.sum_cpu_ms = std::max(entry.sum_cpu_ms - row.sum_cpu_ms, 0.0);
        entry.wall_count = minus_or_zero(entry.wall_count, row.wall_count);
        entry.cpu_count = minus_or_zero(entry.cpu_count, row.cpu_count);
        // The millisecond sums are left out of the test, since floating-point subtraction can
        // leave a tiny remainder in a row whose counts are all zero.
        bool empty = entry.wall_count == 0 && entry.cpu_count == 0
            && std::all_of(entry.buckets.begin(), entry.buckets.end(), [](int64_t b) { return b == 0; });
        if (empty)
            table.entries.erase(at);
    }
    // What is left starts a new waiting period from now, because the older rows have just gone
    // out.
    if (table.entries.empty())
        table.oldest_pending.reset();
    else
        table.oldest_pending = now;
}

ScopePusher::ScopePusher(ScopePendingTable& table, ScopePushEnv env)
    : m_table(table)
    , m_env(std::move(env))
{
}

void ScopePusher::tick()
{
    // A flush request cuts through the retry delay; otherwise nothing is attempted until the delay
    // has passed.
    if (m_retry_at && m_env.now() < *m_retry_at && !flush_requested().load(std::memory_order_acquire))
        return;
    switch (push_once()) {
    case PushResult::NothingToDo:
        return;
    case PushResult::Failed:
        // The counter stops at its maximum, as wrapping to zero would bring back the shortest
        // delay.
        if (m_failures < UINT32_MAX)
            ++m_failures;
        m_retry_at = m_env.now() + std::chrono::seconds(timing::compute_push_backoff_secs(m_failures));
        return;
    case PushResult::Pushed:
        // Recovery is logged only after at least one failure, so ordinary pushes stay silent.
        if (m_failures > 0)
            spdlog::info("[timing-scope] {}: reprise, spool poussé", "push");
        m_failures = 0;
        m_retry_at.reset();
        return;
    }
}

PushResult ScopePusher::push_once()
{
    if (!m_env.internal())
        return PushResult::NothingToDo;
    ScopeBatch batch;
    // A batch that failed earlier goes first, with its id and rows unchanged. The push lock taken
    // for it is still held, so the spool steps below are skipped.
    if (m_in_flight) {
        batch = std::move(*m_in_flight);
        m_in_flight.reset();
    } else {
        // The mutex covers the decision and the snapshot and is released before the network call,
        // so new deltas can be merged meanwhile.
        std::lock_guard lock(m_table.mutex);
        if (m_table.entries.empty())
            return PushResult::NothingToDo;
        bool asked = flush_requested().load(std::memory_order_acquire);
        // Without a flush request, rows wait until the table has 256 entries or 10 seconds have
        // gone by. A missing start time counts as due.
        bool due = !m_table.oldest_pending || m_env.now() - *m_table.oldest_pending >= k_push_after;
        if (!asked && m_table.entries.size() < k_push_at_entries && !due)
            return PushResult::NothingToDo;
        // Other processes share the spool: the one that pushes first takes in what they wrote,
        // so that rows another process already sent are never sent again.
        if (auto spool = timing_scope_spool_path()) {
            // This lock is separate from the short ".lock" of spool_write, so other processes can
            // still add to the spool during a push. If one of them holds it, this pass gives up
            // and leaves any flush request set for a later one.
            auto claim = std::make_unique<journal::FileLock>(spool->string() + ".push.lock", journal::FileLock::Wait::no);
            if (!claim->held())
                return PushResult::NothingToDo;
            (void)spool_write(m_table);
            m_push_claim = std::move(claim);
        }
        // Cleared under the table mutex just before the snapshot. apply_scope_deltas sets the flag
        // under the same mutex after merging, so a request is either covered by this snapshot or
        // stays set for the next.
        flush_requested().store(false, std::memory_order_release);
        batch = ScopeBatch { m_env.batch_id(), snapshot(m_table) };
    }
    // The spool merge can empty the table when another process has already sent these rows, so the
    // claim is given back.
    if (batch.rows.empty()) {
        m_push_claim.reset();
        return PushResult::NothingToDo;
    }

    auto host = m_env.host_id();
    if (!host) {
        log_scope_throttled("push", "identité de poste ~/.kelvra/build_host_id illisible");
        // The push lock is kept along with the batch, so no other process can claim these rows
        // before the retry.
        m_in_flight = std::move(batch);
        return PushResult::Failed;
    }
    auto outcome = m_env.post(scope_push_body(batch, *host));
    if (std::holds_alternative<timing::BackendOk>(outcome)) {
        std::lock_guard lock(m_table.mutex);
        // Order matters: the subtraction comes first so that spool_write removes the rows from the
        // file, and the push lock goes last so that the next process to claim it reads a spool
        // without them.
        subtract_pushed_rows(m_table, batch.rows, m_env.now());
        (void)spool_write(m_table);
        m_push_claim.reset();
        return PushResult::Pushed;
    }
    if (auto const* failed = std::get_if<timing::BackendFailed>(&outcome))
        log_scope_throttled("push", failed->message);
    m_in_flight = std::move(batch);
    return PushResult::Failed;
}

void backfill_scope_hist(std::filesystem::path const& dot_dir, std::string_view subcommand, std::string_view context,
    std::string_view label, ScopeBackfillDeps const& deps)
{
    auto db = dot_dir / k_scope_legacy_db;
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as absent and the
    // back-fill ends quietly.
    if (!std::filesystem::exists(db, ec))
        return;
    auto lookup = timing::find_helper_script(deps.places, k_scope_helper);
    if (!lookup.script) {
        log_scope_throttled(context,
            timing::helper_missing_text("timing-pg.py introuvable : ni au-dessus du binaire, ni ", deps.places,
                k_scope_helper, lookup.too_open));
        return;
    }
    timing::ChildCommand command { { "python3", lookup.script->string(), std::string(subcommand), "--sqlite",
                                       db.string() },
        lookup.script->parent_path(), deps.time_limit };
    auto ran = timing::run_child(command);
    if (!ran) {
        log_scope_throttled(context, "spawn python3 KO : " + ran.error().message);
        return;
    }
    if (ran->timed_out) {
        log_scope_throttled(context, "timeout " + std::to_string(deps.time_limit.count() / 1000) + " s");
        return;
    }
    // Exit code 3 ends the run without a log line, unlike the other non-zero codes.
    if (ran->exit_code == 3)
        return;
    if (ran->exit_code != 0) {
        log_scope_throttled(context,
            "timing-pg.py exit " + std::to_string(ran->exit_code) + " — "
                + std::string(trim_ascii(utf8_lossy(ran->err))));
        return;
    }
    auto answer = json::parse(ran->out);
    if (!answer)
        return;
    auto const* migrated = answer->find("migrated");
    // A missing, non-integer or zero count logs nothing.
    if (migrated && migrated->kind() == json::Kind::UInt && migrated->as_uint() >= 1)
        spdlog::info("[timing-scope] {} : {} ligne(s) reversée(s)", label, migrated->as_uint());
}

void remove_older_push_file()
{
    auto spool = timing_scope_spool_path();
    if (!spool)
        return;
    std::error_code ignored;
    // The name carries the instance tag, so files of other instances are left alone. A missing
    // file is not an error.
    std::filesystem::remove(spool->parent_path() / ("timing-scope-push." + timing::instance_tag() + ".json"), ignored);
}

void start_timing_scope_push(std::string_view identifier)
{
    // The tag is part of the spool's file name, so it must be set before pending_table restores
    // the spool and before the older file is looked up.
    timing::set_instance_tag(identifier);
    pending_table();
    remove_older_push_file();
    std::thread([] {
        set_current_thread_name("timing-scope-push");
        if (auto spool = timing_scope_spool_path()) {
            ScopeBackfillDeps deps { timing::real_helper_places() };
            auto dot = spool->parent_path();
            backfill_scope_hist(dot, "backfill", "backfill", "backfill SQLite → PG global", deps);
            backfill_scope_hist(dot, "backfill-host", "backfill_host", "backfill SQLite → PG machine", deps);
        }
        ScopePusher pusher(pending_table());
        for (;;) {
            // Ticks begin only after both back-fills have returned, and the first one comes a
            // second later.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            pusher.tick();
        }
    }).detach();
}

} // namespace zv::timing_scope_stats
