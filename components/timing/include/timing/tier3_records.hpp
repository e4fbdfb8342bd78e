#pragma once
// The tier-3 records: day aggregates and retained samples, their spool file and push body.
#include <core/json/codec.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zv::timing {

inline constexpr size_t k_tier3_buckets = 23;

struct StatDelta {
    std::string name;
    std::string family;
    std::string day;
    std::optional<std::string> app_version;
    uint64_t count { 0 };
    double sum_ms { 0 };
    double max_ms { 0 };
    int64_t last_at_ms { 0 };
    std::vector<uint64_t> buckets;
};

inline auto json_record(json::Tag<StatDelta>)
{
    using namespace zv::json;
    return record<StatDelta>("StatDelta", field("name", &StatDelta::name), field("family", &StatDelta::family),
        field("day", &StatDelta::day), field("app_version", &StatDelta::app_version), field("count", &StatDelta::count),
        field("sum_ms", &StatDelta::sum_ms), field("max_ms", &StatDelta::max_ms),
        field("last_at_ms", &StatDelta::last_at_ms), field("buckets", &StatDelta::buckets));
}

struct SampleDelta {
    std::string key;
    std::string day;
    std::optional<std::string> app_version;
    int64_t at_ms { 0 };
    std::string name;
    std::string family;
    double dur_ms { 0 };
    int64_t tier { 3 };
    std::string source;
    std::optional<std::string> conv_id;
    std::optional<std::string> children_json;
};

inline auto json_record(json::Tag<SampleDelta>)
{
    using namespace zv::json;
    return record<SampleDelta>("SampleDelta", field("key", &SampleDelta::key), field("day", &SampleDelta::day),
        field("app_version", &SampleDelta::app_version), field("at_ms", &SampleDelta::at_ms),
        field("name", &SampleDelta::name), field("family", &SampleDelta::family), field("dur_ms", &SampleDelta::dur_ms),
        field("tier", &SampleDelta::tier), field("source", &SampleDelta::source),
        field("conv_id", &SampleDelta::conv_id), field("children_json", &SampleDelta::children_json));
}

// `timing-tier3-spool.<instance>.json`; not the scope-histogram spool.
struct Tier3Spool {
    std::vector<StatDelta> stats;
    std::vector<SampleDelta> samples;
};

inline auto json_record(json::Tag<Tier3Spool>)
{
    using namespace zv::json;
    return record<Tier3Spool>(
        "Tier3Spool", defaulted("stats", &Tier3Spool::stats), defaulted("samples", &Tier3Spool::samples));
}

// Three buckets a decade from 0.1 ms, bucket 0 below it (and for a non-number), 22 from 1e6 ms.
size_t tier3_bucket_of(double dur_ms);
// YYYY-MM-DD of the UTC day.
std::string utc_day_of(int64_t at_ms);

using StatKey = std::tuple<std::string, std::string, std::string, std::string>;
// An absent or empty version files as "unknown".
StatKey stat_key_of(StatDelta const& stat);
std::string sample_key_of(std::string_view instance_tag, int64_t at_ms, uint64_t sequence, std::string_view name);

std::string tier3_spool_file_name(std::string_view instance_tag);
std::string write_tier3_spool(Tier3Spool const& spool);
// None when unreadable as a whole.
std::optional<Tier3Spool> read_tier3_spool(std::string_view bytes);

// {"batch_id","samples","stats"}, every object's members in byte order, compact.
std::string tier3_push_body(
    std::string_view batch_id, std::vector<StatDelta> const& stats, std::vector<SampleDelta> const& samples);

} // namespace zv::timing
