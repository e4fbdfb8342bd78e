#pragma once
// Bodies of the plain threads the app core starts at boot, apart from the web-view watch.
#include <core/error.hpp>
#include <shell/app.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace zv::app {

// Whole seconds since the Unix epoch, 0 when the clock is before it.
uint64_t unix_now_secs();

// "pending_native_crashes" in the application data folder.
Result<std::filesystem::path> pending_native_crashes_dir(shell::App const& app);
// Resolves the folder and starts the short-lived pending-crashes thread; nothing when unresolvable.
void start_native_crash_scan(shell::App const& app);

// The machine-load thread: a report, then 15 s of sleep, for ever.
[[noreturn]] void machine_load_loop();

// Starts a detached thread; a thread that cannot be created ends the process.
void spawn_detached_or_die(char const* what, std::function<void()> body);

// What the web-view watch hands over for one freeze snapshot.
struct FreezeSnapshotRequest {
    std::string trigger;
    nlohmann::json detail;
};
using FreezeCapture = std::function<nlohmann::json(FreezeSnapshotRequest const&)>;

// Starts one snapshot thread unless one is already running; false when the request was dropped.
bool start_freeze_sample(FreezeSnapshotRequest request, FreezeCapture capture);
// A snapshot thread is running: the remedies wait for its verdicts.
bool freeze_sample_in_progress();
// Runs one snapshot, records it, and lets the next one start (also when the capture throws).
void freeze_snapshot_thread(FreezeSnapshotRequest const& request, FreezeCapture const& capture);

} // namespace zv::app
