#pragma once
// The background indexer thread "conv-fts-indexer" and its job queue.
#include <core/json.hpp>
#include <core/park_sink.hpp>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace zv::conversations {

enum class FtsJobKind {
    ReindexConv,
    DeindexConv,
    Repair,
    Maintenance,
};

struct FtsJob {
    FtsJobKind kind { FtsJobKind::Maintenance };
    std::string payload;
    // A reindex queued past the budget of waiting texts reads the saved file when it runs.
    bool read_saved_file { false };
    // A job the index was too busy for goes back in the queue, later, a bounded number of times.
    unsigned busy_retries { 0 };
    std::chrono::steady_clock::time_point not_before {};
};

inline std::string const k_maintenance_key = std::string(1, '\0') + "maintenance";
inline std::string const k_repair_key = std::string(1, '\0') + "repair";

// Records the job as the pending one of (folder, key), dropping an older pending one, and wakes
// the indexer without waiting; the first call of the process starts the thread.
void queue_fts_job(std::filesystem::path const& folder, std::string const& key, FtsJob job);
void schedule_fts_maintenance(std::filesystem::path const& folder);
void schedule_fts_repair(std::filesystem::path const& folder);
void schedule_fts_reindex_in(std::filesystem::path const& folder, std::string const& conv_id, std::string text);
void schedule_fts_deindex_in(std::filesystem::path const& folder, std::string const& conv_id);
// A reindex that reads the saved file when it runs.
void schedule_fts_reindex_saved_in(std::filesystem::path const& folder, std::string const& conv_id);

// (pending jobs, busy); (0, false) before the first job, without starting anything.
std::pair<uint64_t, bool> indexer_backlog();
std::optional<double> last_segment_ratio();
json::Value indexer_stats_json();

// Process-wide settings, read by the indexer each time it needs them.
uint64_t coalesce_ms();
void set_coalesce_ms(uint64_t ms);

// The sink of the component; the first one set stays.
void set_conversations_park_event_sink(ParkEventSink sink);
ParkEventSink const* conversations_park_event_sink();

// Test seam: called with the span name and duration of every job the indexer ran.
using SpanRecorder = std::function<void(std::string const& name, std::string const& family, double ms)>;
void set_span_recorder(SpanRecorder recorder);

} // namespace zv::conversations
