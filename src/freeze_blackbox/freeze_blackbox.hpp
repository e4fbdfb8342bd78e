#pragma once
// The freeze black box: one snapshot at a time of what the process and its web views were doing.
#include <nlohmann/json.hpp>

#include <functional>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::freeze_blackbox {

struct ContentProcess {
    std::string label;
    uint32_t pid {};
    bool operator==(ContentProcess const&) const = default;
};

inline constexpr size_t k_kept_snapshots = 20;
inline constexpr char const* k_no_native_stack = "pile native non disponible sur cette plateforme";

// The content-process registry, by web-view label. The windowed host's web processes are
// registered by `WebcontentTracker` (webcontent_scan.hpp); nothing registers any without a display.
void register_content_process(std::string label, uint32_t pid);
// Replaces every entry at once, in the given order (the main window's first).
void set_content_registry(std::vector<ContentProcess> entries);
std::vector<ContentProcess> webcontent_registry_snapshot();
// The registry with the last snapshot's accessibility-cycle target moved to the front.
std::vector<ContentProcess> ordered_content_candidates();
void forget_content_process(uint32_t pid);
std::optional<ContentProcess> ax_cycle_target();
std::optional<ContentProcess> gpu_stall_target();
bool ax_cycle_proven();
bool sample_in_progress();

// What one stack file says.
struct StackFindings {
    bool has_thread_header { false };
    bool app_waits_in_ax { false };
    bool ax_callback { false };
    bool gpu_stream_stall { false };
};
StackFindings analyse_stack_text(std::string const& text);

// Writes one snapshot folder under `freeze_root` and answers its summary. `sample` writes a
// target's stacks to a file or answers an error (native_sampler.hpp is the platform's).
using NativeSampler = std::function<std::optional<std::string>(std::string const& label, std::filesystem::path const& file, uint32_t pid)>;
nlohmann::json capture_freeze_snapshot_in(std::optional<std::filesystem::path> const& home, std::string const& trigger,
    nlohmann::json const& detail, NativeSampler const& sample);
// The snapshot in ~/.kelvra/freeze with this platform's sampler.
nlohmann::json capture_freeze_snapshot(std::string const& trigger, nlohmann::json const& detail);

// Starts the snapshot thread unless one runs; its summary becomes the park event "freeze_snapshot".
void start_freeze_sample(std::string const& trigger, nlohmann::json detail);

} // namespace zv::freeze_blackbox
