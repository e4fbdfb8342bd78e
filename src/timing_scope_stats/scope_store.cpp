#include <timing_scope_stats/scope_store.hpp>

#include <timing/span_store.hpp>

#include <core/fs.hpp>
#include <core/paths.hpp>

#include <spdlog/spdlog.h>

#include <map>

namespace zv::timing_scope_stats {

namespace {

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

    timing::BackendOutcome real_get(std::string const& path)
    {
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
    if (!table.oldest_pending && !table.entries.empty())
        table.oldest_pending = now;
}

std::vector<ScopeHistRow> snapshot(ScopePendingTable const& table)
{
    std::vector<ScopeHistRow> rows;
    rows.reserve(table.entries.size());
    for (auto const& [key, entry] : table.entries) {
        rows.push_back(entry);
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

Result<void> spool_write(ScopePendingTable const& table)
{
    auto path = timing_scope_spool_path();
    if (!path)
        return {};
    auto written = write_scope_file(*path, snapshot(table));
    if (!written) {
        log_scope_throttled("spool_write", written.error().message);
        return make_error("spool non écrit : " + fs::os_cause(written.error().message));
    }
    return {};
}

bool log_scope_throttled(std::string_view context, std::string_view message)
{
    static std::mutex mutex;
    static std::map<std::string, uint64_t, std::less<>> counts;
    uint64_t count = 0;
    {
        std::lock_guard lock(mutex);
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
    for (auto const& delta : deltas) {
        if (delta.buckets.size() != k_bucket_count)
            return make_error("delta " + std::to_string(delta.buckets.size()) + " buckets, attendu "
                + std::to_string(k_bucket_count));
    }
    for (auto& delta : deltas)
        delta.app_version = std::string(version_tag);
    auto& table = pending_table();
    std::lock_guard lock(table.mutex);
    merge_scope_deltas(table, deltas, std::chrono::steady_clock::now());
    auto spooled = spool_write(table);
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
    std::lock_guard lock(table.mutex);
    std::map<RowKey, size_t> index;
    for (size_t i = 0; i < rows->size(); ++i)
        index[row_key((*rows)[i])] = i;
    for (auto const& pending : snapshot(table)) {
        auto at = index.find(row_key(pending));
        if (at == index.end()) {
            rows->push_back(pending);
            continue;
        }
        auto& row = (*rows)[at->second];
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
    if (auto host = timing::read_build_host_id())
        path = std::string(k_scope_path) + "/host/" + *host;
    return load_scope_hist(path, timing_scope_host_cache_path(), "load_host", real_get);
}

} // namespace zv::timing_scope_stats
