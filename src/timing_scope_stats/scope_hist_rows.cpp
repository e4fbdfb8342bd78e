/*
 * Converts histogram rows to and from JSON and merges rows that share a key. Rows read from the
 * spool are unsigned and pass through row_of before they can be merged with signed ones. row_key
 * decides which rows belong together and add_delta sums them, so a merge first finds or creates
 * the entry for a key, then adds into it. The readers report failure as an absent value or an
 * empty list.
 */
#include <timing_scope_stats/scope_hist_rows.hpp>

#include <core/fs.hpp>
#include <core/json/reader.hpp>

namespace zv::timing_scope_stats {

namespace {

// Counts add with wrap-around instead of overflowing.
int64_t add_count(int64_t a, int64_t b)
{
    // Signed overflow is undefined in C++, so the sum is done unsigned: INT64_MAX + 1 gives
    // INT64_MIN.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t signed_count(uint64_t v)
{
    // A count too large for int64_t is capped; a plain cast would turn it negative.
    return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

} // namespace

size_t bucket_of(double duration_ms)
{
    // Bounds are exclusive: 2.9 ms falls in bucket 0, exactly 3 ms in bucket 1, and 100000 ms or
    // more passes every bound and lands in bucket 10.
    for (size_t i = 0; i < k_bucket_bounds_ms.size(); ++i) {
        if (duration_ms < k_bucket_bounds_ms[i])
            return i;
    }
    return k_bucket_count - 1;
}

ScopeHistRow row_of(SpoolRow const& row)
{
    ScopeHistRow out { row.scope, row.day, row.app_version, row.label, row.sum_wall_ms, signed_count(row.wall_count),
        row.sum_cpu_ms, signed_count(row.cpu_count), {} };
    for (auto b : row.buckets)
        out.buckets.push_back(signed_count(b));
    return out;
}

std::optional<SpoolFile> read_spool_file(std::filesystem::path const& path)
{
    auto text = fs::read_file(path);
    if (!text)
        return std::nullopt;
    auto file = json::from_text<SpoolFile>(*text);
    if (!file)
        return std::nullopt;
    return std::move(*file);
}

std::optional<std::vector<ScopeHistRow>> read_host_cache_file(std::filesystem::path const& path)
{
    auto text = fs::read_file(path);
    if (!text)
        return std::nullopt;
    auto file = json::from_text<HostCacheFile>(*text);
    if (!file)
        return std::nullopt;
    return std::move(file->deltas);
}

std::vector<ScopeHistRow> rows_of_server_answer(std::string_view body)
{
    auto answer = json::parse(body);
    if (!answer)
        return {};
    auto const* rows = answer->find("rows");
    if (!rows)
        return {};
    auto read = json::from_value<std::vector<ScopeHistRow>>(*rows);
    return read ? std::move(*read) : std::vector<ScopeHistRow> {};
}

std::string store_file_text(std::vector<ScopeHistRow> const& rows)
{
    return json::to_text(HostCacheFile { rows });
}

RowKey row_key(ScopeHistRow const& row)
{
    // Rows with no version, an empty one or the literal "unknown" therefore share one key.
    std::string version = row.app_version && !row.app_version->empty() ? *row.app_version : "unknown";
    return { row.scope, row.day, version };
}

void add_delta(ScopeHistRow& stored, ScopeHistRow const& delta)
{
    // Only a shorter stored row is widened; when the delta is the shorter one, the stored tail
    // keeps its counts.
    if (stored.buckets.size() < delta.buckets.size())
        stored.buckets.resize(delta.buckets.size(), 0);
    for (size_t i = 0; i < delta.buckets.size(); ++i)
        stored.buckets[i] = add_count(stored.buckets[i], delta.buckets[i]);
    stored.sum_wall_ms += delta.sum_wall_ms;
    stored.wall_count = add_count(stored.wall_count, delta.wall_count);
    stored.sum_cpu_ms += delta.sum_cpu_ms;
    stored.cpu_count = add_count(stored.cpu_count, delta.cpu_count);
    if (delta.label)
        stored.label = delta.label;
}

Result<void> apply_deltas(PendingRows& pending, std::vector<ScopeHistRow> deltas, std::string_view version_tag)
{
    // The whole list is checked before anything is merged, so a bad delta at the end leaves
    // pending as it was.
    for (auto const& delta : deltas) {
        if (delta.buckets.size() != k_bucket_count)
            return make_error("delta " + std::to_string(delta.buckets.size()) + " buckets, attendu " + std::to_string(k_bucket_count));
    }
    for (auto& delta : deltas) {
        // The version is part of the key, so it must be set before row_key is called.
        delta.app_version = std::string(version_tag);
        auto key = row_key(delta);
        auto [at, fresh] = pending.try_emplace(key);
        if (fresh) {
            at->second.scope = delta.scope;
            at->second.day = delta.day;
            at->second.app_version = delta.app_version;
            at->second.buckets.assign(k_bucket_count, 0);
        }
        add_delta(at->second, delta);
    }
    return {};
}

} // namespace zv::timing_scope_stats
