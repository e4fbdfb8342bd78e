#pragma once
// The tier-3 aggregation, owned by the timing-store worker: spans folded into day stats and
// bounded samples, mirrored in the spool, posted in internal builds with retry and back-off.
#include <timing/backend.hpp>
#include <timing/span_store.hpp>
#include <timing/tier3_records.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::timing {

using SteadyTime = std::chrono::steady_clock::time_point;

// What the aggregation reaches outside itself; the defaults are the real ones.
struct Tier3Env {
    std::function<SteadyTime()> now;
    std::function<BackendOutcome(std::string const& body)> post;
    std::function<bool()> internal;
    std::function<std::string()> version_tag;
    std::function<std::string()> batch_id;
    std::function<void(std::filesystem::path const& dot_dir)> backfill;
};
Tier3Env real_tier3_env();

inline constexpr size_t k_samples_kept_per_order = 100;
inline constexpr size_t k_push_at_pending = 256;
inline constexpr std::chrono::seconds k_push_after { 10 };

struct InFlightBatch {
    std::string batch_id;
    std::vector<StatDelta> stats;
    std::vector<SampleDelta> samples;
};

class Tier3Aggregator {
public:
    std::filesystem::path dot_dir;
    std::string instance_tag;
    Tier3Env env;
    std::optional<InFlightBatch> in_flight;
    std::optional<SteadyTime> pending_since;
    std::optional<SteadyTime> backoff_until;
    std::map<StatKey, StatDelta> stats;
    std::map<std::string, SampleDelta> samples;
    // Each stat's spool text, dropped when the stat changes: a year of days is rewritten after
    // every batch, and most of it has not moved.
    mutable std::map<StatKey, std::string> encoded_stats;
    uint64_t sequence { 0 };
    uint32_t failures { 0 };

    size_t pending_count() const { return stats.size() + samples.size(); }
    std::filesystem::path spool_path() const { return dot_dir / tier3_spool_file_name(instance_tag); }
};

// Restores the spool, removes the older push file and runs the legacy back-fill.
std::unique_ptr<Tier3Aggregator> open_tier3_aggregator(
    std::filesystem::path const& dot_dir, std::string const& instance_tag, Tier3Env env = real_tier3_env());
// Empties `batch` into the aggregator, prunes the samples and saves the spool.
void ingest_span_batch(Tier3Aggregator& agg, std::vector<SpanRecord>& batch);
void maybe_push_tier3(Tier3Aggregator& agg, bool force);
void save_tier3_spool(Tier3Aggregator const& agg);

// "[timing-tier3] <operation>: <message> (répétitions tues 10 min)" at most once per 600 s per
// operation and message; true when it logged.
bool log_tier3_throttled(
    std::string_view operation, std::string_view message, SteadyTime now = std::chrono::steady_clock::now());

} // namespace zv::timing
