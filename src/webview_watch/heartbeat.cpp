/*
 * Receives what the page sends: boot signals, which go to the offer handshake, and ordinary
 * heartbeats, which refresh the watch's clocks and counters and then reach the journal. A
 * heartbeat that follows a reload also settles whether the page had really died or was only slow.
 * In the slow case its silence joins the recorded gaps, which raises the silence that
 * crash_threshold_ms tolerates.
 */
#include <webview_watch/webview_watch.hpp>

#include <future>
#include <limits>

namespace zv::webview_watch {

namespace {

using nlohmann::json;

constexpr uint64_t k_threshold_floor_ms = 20000;
constexpr uint64_t k_threshold_cap_ms = 120000;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b; }

Result<uint64_t> boot_signal(WatchEnv& env, WebviewWatch& watch, std::string const& window_label, json const& signal, uint64_t now)
{
    if (window_label != "main")
        return make_error("boot signal requires main window");
    auto op = signal.is_object() ? signal.find("op") : signal.end();
    // Anything but an "ack", malformed signals included, is handled on the calling thread, and
    // handle_boot_signal words the refusal.
    if (op == signal.end() || *op != "ack")
        return handle_boot_signal(env, watch, signal, now);
    // The acknowledgement runs on the event loop, so it also proves that the loop turns.
    auto answer = std::make_shared<std::promise<Result<uint64_t>>>();
    auto result = answer->get_future();
    // The closure reads the clock again, so the acknowledgement is dated when the loop ran it and
    // not when the signal arrived.
    bool posted = env.post_to_main([&env, &watch, signal, answer] {
        try {
            answer->set_value(handle_boot_signal(env, watch, signal, env.now_ms()));
        } catch (...) {
            // The promise is dropped unanswered: the caller reads a closed channel.
        }
    });
    if (!posted)
        return make_error("boot ACK event-loop channel refused");
    try {
        return result.get();
    } catch (std::future_error const&) {
        return make_error("boot ACK channel closed");
    }
}

} // namespace

// Three times the worst gap, held between floor and cap: 5000 gives 20000, 10000 gives 30000,
// 50000 gives 120000. The overflow test keeps a huge gap at the cap, where a wrapped product could
// land on the floor.
uint64_t crash_threshold_ms(uint64_t worst)
{
    auto three = worst > std::numeric_limits<uint64_t>::max() / 3 ? std::numeric_limits<uint64_t>::max() : worst * 3;
    return std::min(std::max(three, k_threshold_floor_ms), k_threshold_cap_ms);
}

Result<uint64_t> webview_heartbeat(WatchEnv& env, WebviewWatch& watch, std::string const& window_label, json const& counters)
{
    auto now = env.now_ms();
    if (counters.is_object() && counters.contains("boot_offer"))
        return boot_signal(env, watch, window_label, counters["boot_offer"], now);

    record_heartbeat_gap(watch, now);
    auto hidden = counters.is_object() && counters.contains("hidden") && counters["hidden"].is_boolean() && counters["hidden"].get<bool>();
    watch.page_hidden = hidden;
    watch.last_heartbeat_ms = now;
    // fetch_add answers the count before this beat, so the journal line asked for below falls on
    // beats 0, 6, 12 and so on.
    auto old_count = watch.heartbeat_count.fetch_add(1);
    {
        std::lock_guard lock(watch.counters_mutex);
        watch.last_counters = counters;
    }
    // Taking the instant with an exchange lets one heartbeat alone answer for a given reload.
    if (auto reload_at = watch.reload_issued_ms.exchange(0)) {
        auto silence = watch.silence_at_reload_ms.exchange(0);
        watch.reload_ineffective_reported = false;
        reset_undelivered_reloads();
        auto after = since_ms(now, reload_at);
        auto tick = counters.is_object() ? counters.find("tick") : counters.end();
        // A tick above zero is read as the old page still counting, so the reload had not replaced
        // a dead one; a missing or zero tick counts as a recovery.
        bool lived_on = counters.is_object() && tick != counters.end() && tick->is_number_integer() && tick->get<int64_t>() > 0;
        if (lived_on) {
            // The gap goes in before the threshold is computed for the record. A silence of 25000
            // answered after 3000 adds 28000, so the threshold becomes at least 84000.
            push_heartbeat_gap(watch, saturating_add(after, silence));
            env.record("webcontent_crash_refuted",
                { { "answered_after_ms", after }, { "silence_ms", silence }, { "tick", *tick }, { "hidden", hidden },
                    { "threshold_ms", crash_threshold_ms(max_heartbeat_gap(watch)) } });
        } else {
            auto n = note_recovery(watch, now);
            env.record("webcontent_recovery_confirmed", { { "took_ms", after }, { "recoveries_in_window", n } });
        }
    }
    if (watch.gave_up.exchange(false))
        env.record("webview_watch_rearmed", { { "reason", "heartbeat_resumed" } });
    // The page ignores the answer, but a caller that asks learns the journal was not written.
    TRY(env.write_heartbeat_journal(counters, now, old_count % 6 == 0, false));
    return uint64_t { 0 };
}

} // namespace zv::webview_watch
