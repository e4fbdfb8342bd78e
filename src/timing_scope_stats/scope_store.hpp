#pragma once
// The scope-histogram deltas the maker API has not yet taken: one process-wide pending table
// mirrored in the spool file, and the loads that answer the rows with those deltas folded in.
#include <timing_scope_stats/scope_hist_rows.hpp>

#include <timing/backend.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::timing_scope_stats {

using SteadyTime = std::chrono::steady_clock::time_point;

struct ScopePendingTable {
    std::mutex mutex;
    PendingRows entries;
    std::optional<SteadyTime> oldest_pending;
    // The spool's rows as this process last read or wrote them: what it changed since is
    // `entries` minus these, merged into whatever another process has written meanwhile.
    PendingRows spooled;
};
// The process's table, restored from the spool at its first use.
ScopePendingTable& pending_table();
void restore_scope_spool(ScopePendingTable& table);
// Raised by an apply with flushNow, consumed by the push.
std::atomic<bool>& flush_requested();

inline constexpr std::string_view k_scope_path = "/telemetry/timing-scope-hist";

// The three files in the dot-folder, which is made first; none without a home.
std::optional<std::filesystem::path> timing_scope_spool_path();
std::optional<std::filesystem::path> timing_scope_cache_path();
std::optional<std::filesystem::path> timing_scope_host_cache_path();

// Adds the rows under their (scope, day, version key) keys; sets the oldest pending instant
// when the table stops being empty. Rows from files may carry any number of buckets.
void merge_scope_deltas(ScopePendingTable& table, std::vector<ScopeHistRow> const& rows, SteadyTime now);
// One row per entry, its version the entry's version key.
std::vector<ScopeHistRow> snapshot(ScopePendingTable const& table);
// Under the spool's file lock, adds what this process changed since it last saw the spool to
// the spool's current rows, writes them and takes them as the table. A failure is logged
// (throttled) and the table kept. Call with the table's lock held.
// "spool non écrit : <cause>" when the spool file could not be written.
Result<void> spool_write(ScopePendingTable& table);
Result<void> write_scope_file(std::filesystem::path const& path, std::vector<ScopeHistRow> const& rows);

// "[timing-scope] <context>: <message>" on the first occurrence, then with " (×<n>)" on every
// 60th; true when it wrote.
bool log_scope_throttled(std::string_view context, std::string_view message);

// The apply command's body: the deltas under this build's version, merged and spooled.
Result<void> apply_scope_deltas(std::vector<ScopeHistRow> deltas, bool flush_now, std::string_view version_tag);

using ScopeGet = std::function<timing::BackendOutcome(std::string const& path)>;
// The server's rows (then cached) or the cache's, followed by the pending deltas. `path`
// none: straight to the cache.
std::vector<ScopeHistRow> load_scope_hist(std::optional<std::string> const& path,
    std::optional<std::filesystem::path> const& cache, std::string_view context, ScopeGet const& get);
std::vector<ScopeHistRow> load_shared_rows();
std::vector<ScopeHistRow> load_host_rows();

} // namespace zv::timing_scope_stats
