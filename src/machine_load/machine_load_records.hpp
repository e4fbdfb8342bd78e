#pragma once
// What `machine_load_snapshot` answers: the sampler's state copied at one moment, with the two
// notes that say what the figures mean on this platform.
#include <core/json/codec.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zv::machine_load {

struct MachineLoadSample {
    uint64_t ts_ms { 0 };
    uint32_t cpu_count { 0 };
    std::optional<double> load_avg_1m;
    std::optional<double> load_avg_5m;
    std::optional<double> load_avg_15m;
    std::optional<double> load_per_core;
    std::optional<double> cpu_busy_pct;
    std::optional<uint64_t> sampled_over_ms;
    std::optional<std::string> sample_error; // "/proc/stat: …" when the processor times cannot be read
};

struct MachineLoadEpisode {
    uint64_t started_ms { 0 };
    uint64_t last_report_ms { 0 };
    std::optional<double> peak_load_per_core;
    std::optional<double> peak_cpu_busy_pct;
    uint32_t reports { 0 };
};

struct TopConsumer {
    int32_t pid { 0 };
    std::string name;
    double cpu_pct { 0 }; // written as null when not finite
};

struct MachineLoadSnapshot {
    std::optional<MachineLoadSample> current;
    std::vector<MachineLoadSample> recent; // newest first
    std::optional<MachineLoadEpisode> episode;
    std::vector<TopConsumer> top_consumers;
    std::optional<uint64_t> top_consumers_at_ms;
    std::optional<std::string> top_consumers_error;
    std::string attribution_note;
    std::string platform_note;
    bool sampler_running { false };
};

inline auto json_record(json::Tag<MachineLoadSample>)
{
    using namespace zv::json;
    using S = MachineLoadSample;
    return record<S>("MachineLoadSample", field("ts_ms", &S::ts_ms), field("cpu_count", &S::cpu_count),
        field("load_avg_1m", &S::load_avg_1m), field("load_avg_5m", &S::load_avg_5m),
        field("load_avg_15m", &S::load_avg_15m), field("load_per_core", &S::load_per_core),
        field("cpu_busy_pct", &S::cpu_busy_pct), field("sampled_over_ms", &S::sampled_over_ms),
        field("sample_error", &S::sample_error));
}

inline auto json_record(json::Tag<MachineLoadEpisode>)
{
    using namespace zv::json;
    using E = MachineLoadEpisode;
    return record<E>("MachineLoadEpisode", field("started_ms", &E::started_ms), field("last_report_ms", &E::last_report_ms),
        field("peak_load_per_core", &E::peak_load_per_core), field("peak_cpu_busy_pct", &E::peak_cpu_busy_pct),
        field("reports", &E::reports));
}

inline auto json_record(json::Tag<TopConsumer>)
{
    using namespace zv::json;
    return record<TopConsumer>("TopConsumer", field("pid", &TopConsumer::pid), field("name", &TopConsumer::name),
        field("cpu_pct", &TopConsumer::cpu_pct));
}

inline auto json_record(json::Tag<MachineLoadSnapshot>)
{
    using namespace zv::json;
    using M = MachineLoadSnapshot;
    return record<M>("MachineLoadSnapshot", field("current", &M::current), field("recent", &M::recent),
        field("episode", &M::episode), field("top_consumers", &M::top_consumers),
        field("top_consumers_at_ms", &M::top_consumers_at_ms), field("top_consumers_error", &M::top_consumers_error),
        field("attribution_note", &M::attribution_note), field("platform_note", &M::platform_note),
        field("sampler_running", &M::sampler_running));
}

extern char const* const k_attribution_note;
extern char const* const k_platform_note;
// Why the per-process list stays empty on this platform.
extern char const* const k_top_consumers_error;

inline constexpr size_t k_recent_samples = 60;

// The sampler's shared state; the sampler holds its own lock while the snapshot copies it.
struct SamplerState {
    std::deque<MachineLoadSample> samples; // oldest first
    std::optional<MachineLoadEpisode> episode;
    std::vector<TopConsumer> top_consumers;
    std::optional<uint64_t> top_consumers_at_ms;
    std::optional<std::string> top_consumers_error;
    bool running { false };
};

MachineLoadSnapshot machine_load_snapshot(SamplerState const& state);

} // namespace zv::machine_load
