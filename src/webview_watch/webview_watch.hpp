#pragma once
// The web-view watch: is the main page alive, is the main thread blocked, and what to do.
#include <core/error.hpp>
#include <recovery/recovery_controller.hpp>
#include <shell/app.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>


namespace zv::webview_watch {

using MonoClock = std::chrono::steady_clock;

inline constexpr uint64_t k_boot_offer_max_ms = 20000;
inline constexpr uint64_t k_recovery_window_ms = 600000;
inline constexpr size_t k_max_heartbeat_gaps = 12;
// A probe unanswered this long means the main thread is blocked.
inline constexpr uint64_t k_blocked_after_ms = 3000;

// now − then in milliseconds, 0 when `then` is later (clocks are never trusted to move forward).
inline uint64_t since_ms(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// The main thread is blocked: a probe was posted, never answered, at least 3 s ago.
inline bool main_thread_blocked(uint64_t posted, uint64_t answered, uint64_t now)
{
    return posted != 0 && answered < posted && since_ms(now, posted) >= k_blocked_after_ms;
}

// The page's boot handshake: one generation per page load of "main", expiring after 20 s.
struct BootOffer {
    std::optional<std::string> boot_id;
    std::optional<MonoClock::time_point> offer_at;
    uint64_t generation { 0 };
    bool settled { false };
    bool gate_disabled { false };
};

// Shots by target label over the last ten minutes.
class RemedyHistory {
public:
    size_t count_recent_remedy_shots(uint64_t now, std::string const& key);
    void record_remedy_shot(uint64_t now, std::string const& key);
    // Whether a shot of `key` lies in the window, and the latest such time (0 when none).
    std::pair<bool, uint64_t> find_recent_remedy_shot(uint64_t now, std::string const& key);

private:
    struct Entry {
        uint64_t at_ms;
        std::string key;
    };
    void prune(uint64_t now);
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

struct MainThreadRemedyState {
    std::mutex killed_mutex;
    std::vector<std::string> killed_labels;
    RemedyHistory history;
    std::atomic<uint64_t> shots_fired { 0 };
    std::atomic<uint64_t> last_shot_at { 0 };
    std::atomic<bool> controller_started { false };
    std::atomic<bool> blocked { false };
    std::atomic<bool> exhausted_reported { false };
};

// What the web-view watch knows of the page's boot and heartbeats.
struct WebviewWatch {
    // The main-thread probe cells, shared with the probe task and the recovery controller.
    std::shared_ptr<std::atomic<uint64_t>> probe_posted_at { std::make_shared<std::atomic<uint64_t>>(0) };
    std::shared_ptr<std::atomic<uint64_t>> probe_answered_at { std::make_shared<std::atomic<uint64_t>>(0) };

    std::atomic<uint64_t> last_heartbeat_ms { 0 };
    std::atomic<uint64_t> last_arrival_ms { 0 };
    std::mutex gaps_mutex;
    std::vector<uint64_t> heartbeat_intervals;
    std::atomic<uint64_t> heartbeat_count { 0 };
    std::atomic<uint64_t> stall_since_ms { 0 };
    std::atomic<uint64_t> stall_checks { 0 };
    std::mutex recoveries_mutex;
    std::vector<uint64_t> recoveries;
    std::mutex counters_mutex;
    nlohmann::json last_counters;

    std::mutex offer_mutex;
    BootOffer boot_offer;
    MainThreadRemedyState remedy;

    std::atomic<uint64_t> reload_issued_ms { 0 };
    std::atomic<uint64_t> silence_at_reload_ms { 0 };
    std::atomic<bool> reload_ineffective_reported { false };
    std::atomic<bool> stall_suspected { false };
    // Set by a watchdog reload, taken by the page.
    std::atomic<bool> recovering { false };
    std::atomic<bool> gave_up { false };
    std::atomic<bool> page_hidden { false };
};

// What the watch does to the world: clocks, the main thread, windows, journals, remedies.
// The application's own is `app_watch_env` (watch_env.hpp); tests give their own.
class WatchEnv {
public:
    virtual ~WatchEnv() = default;
    virtual uint64_t now_ms() = 0;
    virtual MonoClock::time_point now_mono() = 0;
    // False when the event loop does not take the task.
    virtual bool post_to_main(std::function<void()> task) = 0;
    virtual bool window_exists(std::string const& label) = 0;
    virtual Result<void> destroy_window(std::string const& label) = 0;
    virtual Result<void> reload_main() = 0;
    virtual void record(std::string const& event, nlohmann::json detail) = 0;
    virtual void start_freeze_sample(std::string const& trigger, nlohmann::json detail) = 0;
    virtual void start_recovery_controller(std::shared_ptr<std::atomic<uint64_t>> posted, std::shared_ptr<std::atomic<uint64_t>> answered, uint64_t posted_at) = 0;
    virtual void terminate_process(uint32_t pid) = 0;
    // The failure's text, when the journal or the snapshot could not be written.
    virtual Result<void> write_heartbeat_journal(nlohmann::json const& counters, uint64_t ts_ms, bool append, bool force) = 0;
};

// Boot offers and the small counters of the watch record.
void record_boot_offer_generation(WatchEnv& env, WebviewWatch& watch, uint64_t now);
bool boot_offer_gate_pending(WatchEnv& env, WebviewWatch& watch, uint64_t now);
Result<uint64_t> handle_boot_signal(WatchEnv& env, WebviewWatch& watch, nlohmann::json const& signal, uint64_t now);
void record_heartbeat_gap(WebviewWatch& watch, uint64_t now);
void push_heartbeat_gap(WebviewWatch& watch, uint64_t gap);
uint64_t max_heartbeat_gap(WebviewWatch& watch);
size_t note_recovery(WebviewWatch& watch, uint64_t now);
size_t recent_recoveries(WebviewWatch& watch, uint64_t now);

// Main-thread remedies, once per tick.
void post_mainthread_probe(WatchEnv& env, WebviewWatch& watch, uint64_t now);
void run_mainthread_remedies(WatchEnv& env, WebviewWatch& watch, uint64_t now, uint64_t silence_ms, uint64_t check_gap_ms, bool boot_gate_pending);
// The probe handed over is still the outstanding, unanswered one, and more than 2,999 ms old.
std::pair<bool, uint64_t> check_recovery_offer_overdue(std::atomic<uint64_t> const& posted, std::atomic<uint64_t> const& answered, uint64_t posted_at, uint64_t now);

// Before a reload while another is pending; true when the case is handled here.
bool check_undelivered_reload(WatchEnv& env, WebviewWatch& watch, uint64_t now, uint64_t silence_ms, nlohmann::json const& last_counters);
// A heartbeat after a reload: the undelivered count and its arming start again.
void reset_undelivered_reloads();

// min(max(3 × worst interval, 20 s), 120 s): the silence past which a page counts as dead.
uint64_t crash_threshold_ms(uint64_t worst);

// The page's heartbeat or boot signal; answers 0 or the boot generation.
Result<uint64_t> webview_heartbeat(WatchEnv& env, WebviewWatch& watch, std::string const& window_label, nlohmann::json const& counters);

// The watch thread's loop; never returns. `recovery` overrides the recovery controller's defaults.
[[noreturn]] void run_webview_watchdog(shell::App& app, recovery::RecoveryControllerOptions recovery);
// One tick of the loop, for the thread and for tests.
struct WatchLoop {
    uint64_t ticks { 0 };
    uint64_t previous_tick_ms { 0 };
    uint64_t previous_check_ms { 0 };
};
void watch_tick(WatchEnv& env, WebviewWatch* watch, WatchLoop& loop);
void watch_fifth_tick_check(WatchEnv& env, WebviewWatch& watch, uint64_t now, uint64_t check_gap);

// Opens the first boot offer and starts the watch thread; fails when the state is not registered.
Result<void> start_webview_watch(shell::App& app, recovery::RecoveryControllerOptions recovery = {});

} // namespace zv::webview_watch
