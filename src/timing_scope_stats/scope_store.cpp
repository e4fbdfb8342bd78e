/*
 * Keeps the pending deltas in memory, mirrors them to a spool file shared between processes, and
 * builds the rows shown to the user. New deltas go through apply_scope_deltas, which merges them
 * into the table and then calls spool_write. Loads take rows from the backend, or from a cache
 * file when it does not answer, and add the pending rows on top. The table's mutex guards its
 * entries, its spooled baseline and its start time; merge_scope_deltas, snapshot and spool_write
 * do not lock it, so their callers must.
 */
#include <timing_scope_stats/scope_store.hpp>

#include <timing/span_store.hpp>

#include <core/fs.hpp>
#include <core/journal_file.hpp>
#include <core/paths.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

namespace zv::timing_scope_stats {

namespace {

    // The stem ends in a dot and the instance tag follows, so tag "x" gives
    // "timing-scope-spool.x.json". No home directory, or a directory that cannot be created, gives
    // no path, and callers then work without the file.
    std::optional<std::filesystem::path> dot_file(std::string_view stem)
    {
        auto home = find_home_dir();
        if (!home)
            return std::nullopt;
        auto dot = *home / ".kelvra";
        if (!fs::create_dirs(dot, 0700))
            return std::nullopt;
        return dot / (std::string(stem) + timing::instance_tag() + ".json");
    }

    PendingRows rows_by_key(std::vector<SpoolRow> const& file_rows)
    {
        // Rows in the file that share a key are summed into one, and the version is taken from the
        // key, so an absent one becomes "unknown".
        PendingRows rows;
        for (auto const& file_row : file_rows) {
            auto row = row_of(file_row);
            auto key = row_key(row);
            auto [at, fresh] = rows.try_emplace(key);
            if (fresh) {
                at->second.scope = row.scope;
                at->second.day = row.day;
                at->second.app_version = std::get<2>(key);
                at->second.buckets.assign(k_bucket_count, 0);
            }
            add_delta(at->second, row);
        }
        return rows;
    }

    // `into` + (`now` - `before`) for one key, no count below zero.
    void add_change(ScopeHistRow& into, ScopeHistRow const* now, ScopeHistRow const* before)
    {
        auto count = [](ScopeHistRow const* r, auto member) { return r ? r->*member : 0; };
        auto bucket = [](ScopeHistRow const* r, size_t i) { return r && i < r->buckets.size() ? r->buckets[i] : 0; };
        size_t width = std::max({ into.buckets.size(), now ? now->buckets.size() : 0, before ? before->buckets.size() : 0 });
        into.buckets.resize(width, 0);
        // Example: the file holds 7, of which 5 came from this process and 2 from another. Memory
        // now holds 8 and the baseline 5, so the result is 7 + 8 - 5 = 10. A null `now` takes the
        // baseline out, and a null `before` adds the full amount.
        for (size_t i = 0; i < width; ++i)
            into.buckets[i] = std::max<int64_t>(into.buckets[i] + bucket(now, i) - bucket(before, i), 0);
        into.wall_count = std::max<int64_t>(into.wall_count + count(now, &ScopeHistRow::wall_count) - count(before, &ScopeHistRow::wall_count), 0);
        into.cpu_count = std::max<int64_t>(into.cpu_count + count(now, &ScopeHistRow::cpu_count) - count(before, &ScopeHistRow::cpu_count), 0);
        into.sum_wall_ms = std::max(into.sum_wall_ms + (now ? now->sum_wall_ms : 0.0) - (before ? before->sum_wall_ms : 0.0), 0.0);
        into.sum_cpu_ms = std::max(into.sum_cpu_ms + (now ? now->sum_cpu_ms : 0.0) - (before ? before->sum_cpu_ms : 0.0), 0.0);
        if (now && now->label)
            into.label = now->label;
    }

    bool empty_row(ScopeHistRow const& row)
    {
        // Sums are ignored: a row without any counts is empty even if some milliseconds remain.
        return row.wall_count == 0 && row.cpu_count == 0
            && std::all_of(row.buckets.begin(), row.buckets.end(), [](int64_t b) { return b == 0; });
    }

    timing::BackendOutcome real_get(std::string const& path)
    {
        // Outside the internal channel no request is made, and the load falls back to its cache
        // file.
        if (!timing::is_internal_channel())
            return timing::BackendUnavailable {};
        return timing::backend_request("GET", path);
    }

} // namespace

ScopePendingTable& pending_table()
{
    // Filled from the spool by its first user: the setup hook in the product, the one command
    // of a zv-invoke run.
    static ScopePendingTable table;
    static std::once_flag restored;
    // The restore gets the table as an argument; calling pending_table from inside it would
    // re-enter the same call_once and deadlock.
    std::call_once(restored, [] { restore_scope_spool(table); });
    return table;
}

void restore_scope_spool(ScopePendingTable& table)
{
    auto path = timing_scope_spool_path();
    if (!path)
        return;
    auto spool = read_spool_file(*path);
    if (!spool || spool->deltas.empty())
        return;
    std::vector<ScopeHistRow> rows;
    for (auto const& row : spool->deltas)
        rows.push_back(row_of(row));
    std::lock_guard lock(table.mutex);
    merge_scope_deltas(table, rows, std::chrono::steady_clock::now());
    // These rows are already on disk, so they become the baseline. Without it the next spool_write
    // would see 5 in the file and 5 new in memory, and write 10.
    table.spooled = table.entries;
}

std::atomic<bool>& flush_requested()
{
    static std::atomic<bool> flag { false };
    return flag;
}

std::optional<std::filesystem::path> timing_scope_spool_path() { return dot_file("timing-scope-spool."); }

std::optional<std::filesystem::path> timing_scope_cache_path() { return dot_file("timing-scope-cache."); }

std::optional<std::filesystem::path> timing_scope_host_cache_path() { return dot_file("timing-scope-host-cache."); }

void merge_scope_deltas(ScopePendingTable& table, std::vector<ScopeHistRow> const& rows, SteadyTime now)
{
    for (auto const& row : rows) {
        auto key = row_key(row);
        auto [at, fresh] = table.entries.try_emplace(key);
        if (fresh) {
            at->second.scope = row.scope;
            at->second.day = row.day;
            at->second.app_version = std::get<2>(key);
            at->second.buckets.assign(k_bucket_count, 0);
        }
        add_delta(at->second, row);
    }
    // The start time is set only when there is none, so a steady flow of deltas cannot keep
    // putting off the push.
    if (!table.oldest_pending && !table.entries.empty())
        table.oldest_pending = now;
}

std::vector<ScopeHistRow> snapshot(ScopePendingTable const& table)
{
    std::vector<ScopeHistRow> rows;
    rows.reserve(table.entries.size());
    for (auto const& [key, entry] : table.entries) {
        rows.push_back(entry);
        // The version comes from the key, so a copied row yields the same key again when
        // subtract_pushed_rows or load_scope_hist looks it up.
        rows.back().app_version = std::get<2>(key);
    }
    return rows;
}

Result<void> write_scope_file(std::filesystem::path const& path, std::vector<ScopeHistRow> const& rows)
{
    if (auto made = fs::create_dirs(path.parent_path(), 0700); !made)
        return make_error("mkdir " + path.parent_path().string() + ": " + made.error().message);
    return fs::atomic_write(path, store_file_text(rows));
}

// Writes what changed since the last write, not the table itself: for each key the file's row gets
// memory minus baseline. Afterwards memory, baseline and file hold the same rows, including those
// other processes added.
Result<void> spool_write(ScopePendingTable& table)
{
    auto path = timing_scope_spool_path();
    if (!path)
        return {};
    // A zv-invoke run or the recovery restart may share this spool: merge, never overwrite.
    journal::FileLock lock(path->string() + ".lock");
    auto on_disk = read_spool_file(*path);
    PendingRows merged = on_disk ? rows_by_key(on_disk->deltas) : PendingRows {};
    auto find = [](PendingRows const& rows, RowKey const& key) {
        auto at = rows.find(key);
        return at == rows.end() ? nullptr : &at->second;
    };
    auto change = [&](RowKey const& key, ScopeHistRow const& sample) {
        auto [at, fresh] = merged.try_emplace(key);
        if (fresh) {
            at->second.scope = sample.scope;
            at->second.day = sample.day;
            at->second.app_version = std::get<2>(key);
            at->second.buckets.assign(k_bucket_count, 0);
        }
        add_change(at->second, find(table.entries, key), find(table.spooled, key));
        // Rows brought down to zero are dropped, which is how pushed rows leave the file.
        if (empty_row(at->second))
            merged.erase(at);
    };
    for (auto const& [key, row] : table.entries)
        change(key, row);
    // Keys in the baseline but gone from memory were pushed and erased. Skipping them would leave
    // their rows in the file to be restored and sent again.
    for (auto const& [key, row] : table.spooled)
        if (!table.entries.contains(key))
            change(key, row);

    std::vector<ScopeHistRow> rows;
    rows.reserve(merged.size());
    for (auto const& [key, row] : merged) {
        rows.push_back(row);
        rows.back().app_version = std::get<2>(key);
    }
    auto written = write_scope_file(*path, rows);
    // On failure the entries and the baseline are left untouched, so the next call works out the
    // same change again and nothing is lost or counted twice.
    if (!written) {
        log_scope_throttled("spool_write", written.error().message);
        return make_error("spool non écrit : " + fs::os_cause(written.error().message));
    }
    // The copy must come before the move, since both members need the merged rows.
    table.entries = merged;
    table.spooled = std::move(merged);
    // The table may have gained its first rows from another process's spool, so the waiting period
    // may have to start here.
    if (table.entries.empty())
        table.oldest_pending.reset();
    else if (!table.oldest_pending)
        table.oldest_pending = std::chrono::steady_clock::now();
    return {};
}

bool log_scope_throttled(std::string_view context, std::string_view message)
{
    static std::mutex mutex;
    static std::map<std::string, uint64_t, std::less<>> counts;
    uint64_t count = 0;
    {
        std::lock_guard lock(mutex);
        // Counts are kept per context and exact message: the 1st, 60th and 120th are logged, while
        // the 2nd to 59th return false. A message whose text varies starts its own count.
        count = ++counts[std::string(context) + "|" + std::string(message)];
    }
    if (count == 1)
        spdlog::info("[timing-scope] {}: {}", context, message);
    else if (count % 60 == 0)
        spdlog::info("[timing-scope] {}: {} (×{})", context, message, count);
    else
        return false;
    return true;
}

Result<void> apply_scope_deltas(std::vector<ScopeHistRow> deltas, bool flush_now, std::string_view version_tag)
{
    if (deltas.empty())
        return {};
    // All deltas are checked before the table is touched, so one of the wrong width rejects the
    // whole list.
    for (auto const& delta : deltas) {
        if (delta.buckets.size() != k_bucket_count)
            return make_error("delta " + std::to_string(delta.buckets.size()) + " buckets, attendu "
                + std::to_string(k_bucket_count));
    }
    for (auto& delta : deltas)
        delta.app_version = std::string(version_tag);
    auto& table = pending_table();
    std::lock_guard lock(table.mutex);
    // The merge must precede spool_write, which finds new rows by comparing the table with its
    // baseline.
    merge_scope_deltas(table, deltas, std::chrono::steady_clock::now());
    auto spooled = spool_write(table);
    // Set after the merge and still under the mutex, so the push that answers the request includes
    // these deltas. It is set even when the spool write failed, as the rows are in memory.
    if (flush_now)
        flush_requested().store(true, std::memory_order_release);
    // The deltas stay pending in memory; a caller asking for a flush learns the spool failed.
    if (!spooled && flush_now)
        return spooled;
    return {};
}

std::vector<ScopeHistRow> load_scope_hist(std::optional<std::string> const& path,
    std::optional<std::filesystem::path> const& cache, std::string_view context, ScopeGet const& get)
{
    std::optional<std::vector<ScopeHistRow>> rows;
    if (path) {
        auto outcome = get(*path);
        if (auto const* ok = std::get_if<timing::BackendOk>(&outcome)) {
            rows = rows_of_server_answer(ok->body);
            // The cache is written before pending rows are added. With 10 from the server and 3
            // pending, 13 is shown but 10 is stored; storing 13 would count the 3 twice on a later
            // load from the cache.
            if (cache)
                (void)write_scope_file(*cache, *rows);
        }
    }
    if (!rows) {
        rows = cache ? read_host_cache_file(*cache).value_or(std::vector<ScopeHistRow> {})
                     : std::vector<ScopeHistRow> {};
        log_scope_throttled(context, "backend injoignable — affichage depuis le cache local");
    }

    auto& table = pending_table();
    // Locked only after the request and file access, so a slow backend does not hold up incoming
    // deltas.
    std::lock_guard lock(table.mutex);
    std::map<RowKey, size_t> index;
    // If two loaded rows share a key, the later one is indexed and receives the pending counts.
    for (size_t i = 0; i < rows->size(); ++i)
        index[row_key((*rows)[i])] = i;
    for (auto const& pending : snapshot(table)) {
        auto at = index.find(row_key(pending));
        if (at == index.end()) {
            // Appended rows need no index entry, because the keys in a snapshot are unique.
            rows->push_back(pending);
            continue;
        }
        auto& row = (*rows)[at->second];
        // add_delta would replace the label with the pending one, so the loaded row's label is
        // saved and put back, even when it is absent.
        auto label = row.label;
        add_delta(row, pending);
        row.label = label;
    }
    return std::move(*rows);
}

std::vector<ScopeHistRow> load_shared_rows()
{
    return load_scope_hist(std::string(k_scope_path), timing_scope_cache_path(), "load", real_get);
}

std::vector<ScopeHistRow> load_host_rows()
{
    std::optional<std::string> path;
    // Without a host id there is no path to ask for, so the load goes straight to the host cache
    // file.
    if (auto host = timing::read_build_host_id())
        path = std::string(k_scope_path) + "/host/" + *host;
    return load_scope_hist(path, timing_scope_host_cache_path(), "load_host", real_get);
}

} // namespace zv::timing_scope_stats
