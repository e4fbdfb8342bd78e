/*
 * Keeps two kinds of state in WebviewWatch: the handshake over a boot offer, and the recent
 * heartbeat gaps and recoveries. An offer opens a generation, a "begin" signal ties one boot id to
 * it, and an "ack" or the deadline settles it, while "configure" switches the gate on or off. The
 * deadline has no timer here: it is noticed when boot_offer_gate_pending is called. Offer, gaps
 * and recoveries are each guarded by their own mutex.
 */
#include <webview_watch/webview_watch.hpp>

#include <algorithm>
#include <limits>

namespace zv::webview_watch {

namespace {

using nlohmann::json;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b; }

uint64_t elapsed_ms(MonoClock::time_point now, MonoClock::time_point since)
{
    // A reading earlier than `since` counts as 0, because the cast to unsigned would turn -1 ms
    // into an enormous wait.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

json optional_text(std::optional<std::string> const& v) { return v ? json(*v) : json(nullptr); }

// Call with gaps_mutex held. Once the list is full the oldest gap leaves for the new one, so a
// single slow spell stops weighing on the maximum after enough beats.
void push_gap_locked(WebviewWatch& watch, uint64_t gap)
{
    watch.heartbeat_intervals.push_back(gap);
    if (watch.heartbeat_intervals.size() > k_max_heartbeat_gaps)
        watch.heartbeat_intervals.erase(watch.heartbeat_intervals.begin());
}

void prune_recoveries_locked(WebviewWatch& watch, uint64_t now)
{
    // Call with recoveries_mutex held. An entry exactly k_recovery_window_ms old still counts.
    std::erase_if(watch.recoveries, [now](uint64_t at) { return since_ms(now, at) > k_recovery_window_ms; });
}

// A generation that is missing, negative, fractional or not a number never matches.
bool same_generation(json const& signal, uint64_t generation)
{
    auto it = signal.find("generation");
    return it != signal.end() && it->is_number_unsigned() && it->get<uint64_t>() == generation;
}

} // namespace

void record_boot_offer_generation(WatchEnv& env, WebviewWatch& watch, uint64_t now)
{
    std::lock_guard lock(watch.offer_mutex);
    auto& offer = watch.boot_offer;
    offer.generation = saturating_add(offer.generation, 1);
    offer.offer_at = env.now_mono();
    // Without a boot id the next "begin" may claim this generation, and an "ack" or "configure"
    // that carries the former number is refused.
    offer.boot_id.reset();
    offer.settled = false;
    offer.gate_disabled = false;
    env.record("boot_offer_generation", { { "generation", offer.generation }, { "wall_ms", now }, { "max_ms", k_boot_offer_max_ms } });
}

bool boot_offer_gate_pending(WatchEnv& env, WebviewWatch& watch, uint64_t now)
{
    std::lock_guard lock(watch.offer_mutex);
    auto& offer = watch.boot_offer;
    // Settling on the first call past the deadline also keeps the record to one per generation.
    // The elapsed time written is that of the call, so it can exceed k_boot_offer_max_ms.
    if (!offer.settled && offer.offer_at) {
        auto elapsed = elapsed_ms(env.now_mono(), *offer.offer_at);
        if (elapsed >= k_boot_offer_max_ms) {
            offer.settled = true;
            env.record("boot_offer_deadline",
                { { "generation", offer.generation }, { "boot_id", optional_text(offer.boot_id) }, { "wall_ms", now }, { "elapsed_ms", elapsed } });
        }
    }
    return offer.settled ? false : !offer.gate_disabled;
}

Result<uint64_t> handle_boot_signal(WatchEnv& env, WebviewWatch& watch, json const& signal, uint64_t now)
{
    std::lock_guard lock(watch.offer_mutex);
    auto& offer = watch.boot_offer;
    auto boot_id = signal.is_object() ? signal.find("boot_id") : signal.end();
    if (!signal.is_object() || boot_id == signal.end() || !boot_id->is_string() || boot_id->get_ref<std::string const&>().empty())
        return make_error("missing boot identity");
    auto const& id = boot_id->get_ref<std::string const&>();
    auto op_it = signal.find("op");
    std::string op = op_it != signal.end() && op_it->is_string() ? op_it->get<std::string>() : std::string();
    constexpr char const* k_unknown = "obsolete or unknown boot signal";
    if (op == "begin") {
        if (!offer.offer_at)
            return make_error(k_unknown);
        // The first page to begin owns the generation. A repeated "begin" with the same id gets
        // the same answer, another id must wait for a new generation.
        if (offer.boot_id && *offer.boot_id != id)
            return make_error("obsolete boot identity");
        offer.boot_id = id;
        return offer.generation;
    }
    if (op != "ack" && op != "configure")
        return make_error(k_unknown);
    if (!offer.boot_id || *offer.boot_id != id || !same_generation(signal, offer.generation))
        return make_error(k_unknown);
    if (op == "configure") {
        auto enabled = signal.find("enabled");
        // Only an explicit false lifts the gate; a missing or non-boolean "enabled" puts it back
        // in force.
        offer.gate_disabled = enabled != signal.end() && enabled->is_boolean() ? !enabled->get<bool>() : false;
        return offer.generation;
    }
    // A repeated acknowledgement, or one that comes after the deadline, still gets the generation
    // but leaves no second record.
    if (offer.settled)
        return offer.generation;
    offer.settled = true;
    json elapsed = offer.offer_at ? json(elapsed_ms(env.now_mono(), *offer.offer_at)) : json(nullptr);
    env.record("boot_offer_ack", { { "generation", offer.generation }, { "boot_id", id }, { "wall_ms", now }, { "elapsed_ms", std::move(elapsed) } });
    return offer.generation;
}

void record_heartbeat_gap(WebviewWatch& watch, uint64_t now)
{
    // The exchange stores the new arrival even when no gap comes of it: 0 means there was no
    // earlier beat, and a clock that stood still or went back gives nothing to measure. Arrivals
    // at 1000 and 6000 push a gap of 5000.
    auto previous = watch.last_arrival_ms.exchange(now);
    if (previous == 0 || previous >= now)
        return;
    std::lock_guard lock(watch.gaps_mutex);
    push_gap_locked(watch, now - previous);
}

void push_heartbeat_gap(WebviewWatch& watch, uint64_t gap)
{
    if (gap == 0)
        return;
    std::lock_guard lock(watch.gaps_mutex);
    push_gap_locked(watch, gap);
}

// Answers 0 while no gap is known, which crash_threshold_ms turns into its floor.
uint64_t max_heartbeat_gap(WebviewWatch& watch)
{
    std::lock_guard lock(watch.gaps_mutex);
    auto it = std::max_element(watch.heartbeat_intervals.begin(), watch.heartbeat_intervals.end());
    return it == watch.heartbeat_intervals.end() ? 0 : *it;
}

size_t note_recovery(WebviewWatch& watch, uint64_t now)
{
    std::lock_guard lock(watch.recoveries_mutex);
    // Pruning comes before the push, so the count returned is the recoveries still in the window
    // plus this one.
    prune_recoveries_locked(watch, now);
    watch.recoveries.push_back(now);
    return watch.recoveries.size();
}

size_t recent_recoveries(WebviewWatch& watch, uint64_t now)
{
    std::lock_guard lock(watch.recoveries_mutex);
    prune_recoveries_locked(watch, now);
    return watch.recoveries.size();
}

} // namespace zv::webview_watch
