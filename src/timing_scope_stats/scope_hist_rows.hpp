#pragma once
// Scope-histogram rows: one duration histogram per scope, day and application version, used
// both as a stored row and as a delta to add to one.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zv::timing_scope_stats {

inline constexpr size_t k_bucket_count = 11;
// Upper bounds in milliseconds of buckets 0 to 9; bucket 10 has none.
inline constexpr std::array<double, k_bucket_count - 1> k_bucket_bounds_ms { 3, 10, 30, 100, 300, 1000, 3000, 10000,
    30000, 100000 };

// The first bucket whose upper bound is above the duration.
size_t bucket_of(double duration_ms);

// One row, its counts signed as the page sends them, the server answers them and the host cache
// holds them (negative counts read), or unsigned as the spool file is read back (a negative
// count makes the file unreadable). The reader takes a bucket list of any length.
template<typename Count>
struct BasicScopeHistRow {
    std::string scope;
    std::string day;
    std::optional<std::string> app_version;
    std::optional<std::string> label;
    double sum_wall_ms { 0 };
    Count wall_count { 0 };
    double sum_cpu_ms { 0 };
    Count cpu_count { 0 };
    std::vector<Count> buckets;
};

template<typename Count>
auto json_record(json::Tag<BasicScopeHistRow<Count>>)
{
    using namespace zv::json;
    using R = BasicScopeHistRow<Count>;
    return record<R>("ScopeHistRow", field("scope", &R::scope), field("day", &R::day),
        defaulted("app_version", &R::app_version), defaulted("label", &R::label),
        defaulted("sum_wall_ms", &R::sum_wall_ms), defaulted("wall_count", &R::wall_count),
        defaulted("sum_cpu_ms", &R::sum_cpu_ms), defaulted("cpu_count", &R::cpu_count), field("buckets", &R::buckets));
}

using ScopeHistRow = BasicScopeHistRow<int64_t>;
using SpoolRow = BasicScopeHistRow<uint64_t>;

struct SpoolFile {
    std::vector<SpoolRow> deltas;
};

inline auto json_record(json::Tag<SpoolFile>)
{
    return json::record<SpoolFile>("SpoolFile", json::defaulted("deltas", &SpoolFile::deltas));
}

// The host cache file: {"deltas": [rows]} by the rows' own rules.
struct HostCacheFile {
    std::vector<ScopeHistRow> deltas;
};

inline auto json_record(json::Tag<HostCacheFile>)
{
    return json::record<HostCacheFile>("HostCacheFile", json::defaulted("deltas", &HostCacheFile::deltas));
}

ScopeHistRow row_of(SpoolRow const& row);

// The spool file, or none when it is missing, unreadable or does not read whole.
std::optional<SpoolFile> read_spool_file(std::filesystem::path const& path);
// The host cache file's rows, or none on any failure.
std::optional<std::vector<ScopeHistRow>> read_host_cache_file(std::filesystem::path const& path);
// The rows of the server's answer; one bad row discards them all, and a bad answer has none.
std::vector<ScopeHistRow> rows_of_server_answer(std::string_view body);

// {"deltas":[...]} with every row's nine keys, the form of both store files.
std::string store_file_text(std::vector<ScopeHistRow> const& rows);

// The key rows merge under; an absent or empty version is filed as "unknown".
using RowKey = std::tuple<std::string, std::string, std::string>;
RowKey row_key(ScopeHistRow const& row);

// Adds the sums, the counts and the buckets position by position; a present label replaces
// the stored one. A stored row with fewer buckets than the delta is filled with zeros first.
void add_delta(ScopeHistRow& stored, ScopeHistRow const& delta);

using PendingRows = std::map<RowKey, ScopeHistRow>;

// The page's deltas: all of 11 buckets or none applied ("delta {} buckets, attendu 11"), each
// filed under the running application's version whatever the page sent.
Result<void> apply_deltas(PendingRows& pending, std::vector<ScopeHistRow> deltas, std::string_view version_tag);

} // namespace zv::timing_scope_stats
