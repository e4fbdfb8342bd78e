#include <app/boot_threads.hpp>

#include <core/panic.hpp>
#include <core/paths.hpp>
#include <machine_load/machine_load.hpp>
#include <park_events/journal.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <spdlog/spdlog.h>
#include <system_error>
#include <thread>

namespace zv::app {

uint64_t unix_now_secs() { return now_unix_ms() / 1000; }

void spawn_detached_or_die(char const* what, std::function<void()> body)
{
    try {
        // A body that throws is recorded and its thread ends; the process lives on.
        std::thread([body = std::move(body)] {
            try {
                body();
            } catch (...) {
                note_panic(std::current_exception());
            }
        }).detach();
    } catch (std::system_error const& e) {
        spdlog::critical("[boot] cannot start the {} thread: {}", what, e.what());
        std::abort();
    }
}

Result<std::filesystem::path> pending_native_crashes_dir(shell::App const& app)
{
    auto base = zv::app_data_dir(app.config().identifier);
    if (!base)
        return make_error("app_data_dir error: " + base.error().message);
    return *base / "pending_native_crashes";
}

void start_native_crash_scan(shell::App const& app)
{
    auto dir = pending_native_crashes_dir(app);
    if (!dir)
        return;
    // Native crash dumps are not written on this platform: the thread only releases the path.
    spawn_detached_or_die("pending native crashes", [path = std::move(*dir)]() mutable { std::filesystem::path().swap(path); });
}

void machine_load_loop()
{
    for (;;) {
        machine_load::run_machine_load_reporter();
        std::this_thread::sleep_for(std::chrono::seconds(15));
    }
}

namespace {

std::atomic<bool> g_sample_in_progress { false };

} // namespace

bool freeze_sample_in_progress() { return g_sample_in_progress.load(); }

void freeze_snapshot_thread(FreezeSnapshotRequest const& request, FreezeCapture const& capture)
{
    struct ClearFlag {
        ~ClearFlag() { g_sample_in_progress.store(false); }
    } clear;
    try {
        auto summary = capture(request);
        park_events::record_park_event("freeze_snapshot", std::move(summary));
    } catch (std::exception const& e) {
        spdlog::error("[freeze] snapshot failed: {}", e.what());
    } catch (...) {
        spdlog::error("[freeze] snapshot failed");
    }
}

bool start_freeze_sample(FreezeSnapshotRequest request, FreezeCapture capture)
{
    if (g_sample_in_progress.exchange(true))
        return false;
    spawn_detached_or_die("freeze snapshot", [request = std::move(request), capture = std::move(capture)] {
        freeze_snapshot_thread(request, capture);
    });
    return true;
}

} // namespace zv::app
