#include <app/hooks.hpp>
#include <freeze_blackbox/webcontent_scan.hpp>
#include <webview_watch/page_load.hpp>
#include <webview_watch/watch_env.hpp>
#include <webview_watch/webview_watch.hpp>

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <thread>

namespace zv::webview_watch {

namespace {

using nlohmann::json;

constexpr uint64_t k_fresh_below_ms = 20000;
constexpr uint64_t k_pause_above_ms = 15000;
constexpr uint64_t k_starved_above_ms = 7500;
constexpr uint64_t k_hidden_below_ms = 120000;
constexpr uint64_t k_reload_grace_ms = 30000;
constexpr size_t k_recovery_budget = 3;


void doubt(WatchEnv& env, WebviewWatch& watch, char const* reason, uint64_t now, uint64_t silence, uint64_t threshold, uint64_t worst, uint64_t check_gap)
{
    watch.stall_checks += 1;
    if (watch.stall_suspected.exchange(true))
        return;
    watch.stall_since_ms = now;
    watch.stall_checks = 1;
    env.record("webcontent_stall_suspected",
        { { "doubt", reason }, { "silence_ms", silence }, { "threshold_ms", std::string_view(reason) == "page_hidden" ? k_hidden_below_ms : threshold },
            { "worst_interval_ms", worst }, { "check_gap_ms", check_gap } });
}

void crash_verdict(WatchEnv& env, WebviewWatch& watch, uint64_t now, uint64_t silence, uint64_t threshold, uint64_t check_gap, bool hidden)
{
    if (watch.stall_suspected.exchange(false)) {
        watch.stall_since_ms = 0;
        watch.stall_checks = 0;
    }
    if (!env.window_exists("main"))
        return;
    json counters;
    {
        std::lock_guard lock(watch.counters_mutex);
        counters = watch.last_counters;
    }
    if (check_undelivered_reload(env, watch, now, silence, counters))
        return;
    auto n = recent_recoveries(watch, now);
    if (n >= k_recovery_budget) {
        watch.gave_up = true;
        env.record("webcontent_crash_giveup", { { "silence_ms", silence }, { "recoveries_in_window", n }, { "window_ms", k_recovery_window_ms }, { "last_counters", counters } });
        return;
    }
    env.record("webcontent_crash",
        { { "silence_ms", silence }, { "recovery_attempt", n + 1 }, { "threshold_ms", threshold }, { "check_gap_ms", check_gap }, { "page_hidden", hidden },
            { "last_counters", counters } });
    (void)env.write_heartbeat_journal(counters, now - silence, false, true);
    watch.recovering = true;
    watch.last_heartbeat_ms = now > std::numeric_limits<uint64_t>::max() - k_reload_grace_ms ? std::numeric_limits<uint64_t>::max() : now + k_reload_grace_ms;
    watch.last_arrival_ms = 0;
    watch.reload_issued_ms = now;
    watch.silence_at_reload_ms = silence;
    if (auto reloaded = env.reload_main(); !reloaded) {
        env.record("webcontent_crash_giveup", { { "reason", "reload_failed" }, { "error", reloaded.error().message } });
        watch.gave_up = true;
    }
}

} // namespace

void watch_fifth_tick_check(WatchEnv& env, WebviewWatch& watch, uint64_t now, uint64_t check_gap)
{
    if (watch.gave_up.load()) {
        if (recent_recoveries(watch, now) == 0 && watch.gave_up.exchange(false))
            env.record("webview_watch_rearmed", { { "reason", "window_elapsed" }, { "window_ms", k_recovery_window_ms } });
        return;
    }
    auto hb = watch.last_heartbeat_ms.load();
    auto worst = max_heartbeat_gap(watch);
    post_mainthread_probe(env, watch, now);
    auto posted = watch.probe_posted_at->load();
    bool blocked = main_thread_blocked(posted, watch.probe_answered_at->load(), now);
    bool hidden = watch.page_hidden.load();
    if (hb == 0)
        return;
    if (check_gap > k_pause_above_ms) {
        watch.last_heartbeat_ms = now;
        watch.last_arrival_ms = 0;
        std::lock_guard lock(watch.gaps_mutex);
        watch.heartbeat_intervals.clear();
        return;
    }
    auto silence = since_ms(now, hb);
    if (silence < k_fresh_below_ms) {
        if (watch.stall_suspected.exchange(false)) {
            auto started = watch.stall_since_ms.exchange(0);
            auto checks = watch.stall_checks.exchange(0);
            env.record("webcontent_stall_cleared", { { "waited_ms", since_ms(now, started) }, { "checks", checks }, { "worst_interval_ms", worst } });
        }
        return;
    }
    if (blocked)
        return;
    auto threshold = crash_threshold_ms(worst);
    if (hidden && silence < k_hidden_below_ms)
        doubt(env, watch, "page_hidden", now, silence, threshold, worst, check_gap);
    else if (silence < threshold)
        doubt(env, watch, "page_slow", now, silence, threshold, worst, check_gap);
    else if (check_gap > k_starved_above_ms)
        doubt(env, watch, "guard_starved", now, silence, threshold, worst, check_gap);
    else
        crash_verdict(env, watch, now, silence, threshold, check_gap, hidden);
}

void watch_tick(WatchEnv& env, WebviewWatch* watch, WatchLoop& loop)
{
    auto now = env.now_ms();
    loop.ticks += 1;
    if (!watch)
        return;
    auto tick_gap = since_ms(now, loop.previous_tick_ms);
    if (!watch->gave_up.load()) {
        auto hb = watch->last_heartbeat_ms.load();
        bool pending = boot_offer_gate_pending(env, *watch, now);
        run_mainthread_remedies(env, *watch, now, since_ms(now, hb), tick_gap, pending);
    }
    loop.previous_tick_ms = now;
    if (loop.ticks % 5 != 0)
        return;
    watch_fifth_tick_check(env, *watch, now, since_ms(now, loop.previous_check_ms));
    loop.previous_check_ms = now;
}

void run_webview_watchdog(shell::App& app, recovery::RecoveryControllerOptions recovery)
{
    auto env = app_watch_env(app, std::move(recovery));
    env->record("freeze_remedy_armed", { { "webcontent_silence_max_ms", 120000 }, { "mainthread_recovery_ms", 120000 }, { "freeze_blackbox", true } });
    WatchLoop loop;
    loop.previous_tick_ms = loop.previous_check_ms = env->now_ms();
    // Only the windowed host's web views run in processes of their own.
    std::optional<freeze_blackbox::WebcontentTracker> content;
    if (app::windowed_host_active())
        content.emplace("/proc", static_cast<uint32_t>(::getpid()));
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (content) {
            std::vector<freeze_blackbox::OpenView> open;
            for (auto const& label : app.window_labels()) {
                auto window = app.window(label);
                open.push_back({ label, window ? window->web_process() : std::nullopt });
            }
            content->refresh(open);
        }
        watch_tick(*env, app.state<WebviewWatch>().get(), loop);
    }
}

Result<void> start_webview_watch(shell::App& app, recovery::RecoveryControllerOptions recovery)
{
    auto watch = app.state<WebviewWatch>();
    if (!watch)
        return make_error("WebviewWatch state missing");
    set_page_load_app(app);
    auto env = app_watch_env(app);
    record_boot_offer_generation(*env, *watch, env->now_ms());
    try {
        std::thread([&app, recovery = std::move(recovery)]() mutable { run_webview_watchdog(app, std::move(recovery)); }).detach();
    } catch (std::system_error const& e) {
        spdlog::critical("[webview_watch] cannot start the watch thread: {}", e.what());
        std::abort();
    }
    return {};
}

} // namespace zv::webview_watch
