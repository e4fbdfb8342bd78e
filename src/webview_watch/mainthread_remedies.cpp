/*
 * Detects a blocked main thread and tries to free it by terminating web content processes. Each
 * pass posts a probe to the event loop if none is outstanding, and the probe's age measures the
 * block. A block is first recorded and sampled; later passes wait, terminate one candidate, or
 * report that none is left. When the loop answers again, the block's counters are reset, the
 * release is attributed, and the windows of terminated pages are destroyed, except "main". The
 * state between passes lives in watch.remedy.
 */
#include <webview_watch/webview_watch.hpp>

#include <freeze_blackbox/freeze_blackbox.hpp>

namespace zv::webview_watch {

namespace {

using nlohmann::json;

// Age of the unanswered probe from which the recovery controller may be started.
constexpr uint64_t k_offer_after_ms = 5000;
// Applies only while no AX cycle is proven; a proven one does not wait for it.
constexpr uint64_t k_shoot_after_ms = 120000;
constexpr uint64_t k_shot_spacing_ms = 20000;
// A release at most this long after the last shot is credited to that shot.
constexpr uint64_t k_remedy_credit_ms = 15000;


// An answer in the same millisecond as the post counts as answered. A probe posted at `now` is not
// yet outstanding.
bool probe_outstanding(WebviewWatch const& watch, uint64_t now)
{
    auto posted = watch.probe_posted_at->load();
    return posted != 0 && posted < now && posted > watch.probe_answered_at->load();
}

enum class Action {
    FirstRecord,
    Wait,
    Shoot,
    Exhausted,
};

// Ends one block. The exchanges read the totals and clear them together, so the next block starts
// with no shots, no controller and no exhaustion reported.
void release_block(WatchEnv& env, WebviewWatch& watch, uint64_t silence_ms, uint64_t now)
{
    auto& r = watch.remedy;
    auto shots = r.shots_fired.exchange(0);
    auto last_shot = r.last_shot_at.exchange(0);
    r.exhausted_reported = false;
    r.controller_started = false;
    std::vector<std::string> killed;
    {
        std::lock_guard lock(r.killed_mutex);
        // The swap empties the list under the lock, leaving the records and window calls below to
        // run without it.
        killed.swap(r.killed_labels);
    }
    // A shot at 200000 followed by a release at 210000 gives "remede", a release at 220000 gives
    // "autre_cause_apres_tir_rate", and a release with no shot gives "seul".
    bool after_recovery = shots > 0 && since_ms(now, last_shot) <= k_remedy_credit_ms;
    char const* freed_by = after_recovery ? "remede" : shots > 0 ? "autre_cause_apres_tir_rate" : "seul";
    env.record("mainthread_unblocked",
        { { "silence_ms", silence_ms }, { "after_recovery", after_recovery }, { "shots_fired", shots },
            { "since_last_shot_ms", shots > 0 ? json(since_ms(now, last_shot)) : json(nullptr) }, { "freed_by", freed_by }, { "killed_labels", killed } });
    // A killed "main" is left to the watch loop's reload.
    for (auto const& label : killed) {
        if (label == "main" || !env.window_exists(label))
            continue;
        auto destroyed = env.destroy_window(label);
        env.record("mainthread_blocked_shell_destroyed",
            { { "label", label }, { "error", destroyed ? json(nullptr) : json(destroyed.error().message) },
                { "reason", "WebContent tué par le remède, aucun chemin de reprise pour cette webview" } });
    }
}

void shoot(WatchEnv& env, WebviewWatch& watch, uint64_t now, uint64_t silence_ms, uint64_t blocked_for_ms, uint64_t shots, uint64_t since_last_shot, bool proven)
{
    auto& r = watch.remedy;
    // `shots` is the count before this one, so a value above zero means an earlier shot left the
    // loop blocked.
    if (shots > 0)
        env.record("mainthread_blocked_recovery_ineffective",
            { { "blocked_for_ms", blocked_for_ms }, { "silence_ms", silence_ms }, { "shots_fired", shots }, { "since_last_shot_ms", since_last_shot } });
    auto attempt = shots + 1;
    auto candidates = freeze_blackbox::ordered_content_candidates();
    // The first shot is chosen without looking at the candidates, so the list can be empty here.
    // Returning before shots_fired moves leaves the next pass free to try again with the same
    // attempt number.
    if (candidates.empty()) {
        env.record("mainthread_blocked_no_target",
            { { "blocked_for_ms", blocked_for_ms }, { "silence_ms", silence_ms }, { "attempt", attempt }, { "reason", "aucun WebContent relevé — aucune cible sûre" } });
        return;
    }
    auto target = candidates.front();
    // The AX target does not choose the victim; it only tells the record whether the chosen
    // process is also the one the stack pointed to.
    auto ax = freeze_blackbox::ax_cycle_target();
    bool from_stack = ax && ax->pid == target.pid;
    freeze_blackbox::forget_content_process(target.pid);
    env.terminate_process(target.pid);
    env.record("mainthread_blocked_recovery",
        { { "blocked_for_ms", blocked_for_ms }, { "silence_ms", silence_ms }, { "threshold_ms", proven ? 0 : k_shoot_after_ms },
            { "reason", proven ? "ax_cycle_proven" : "threshold" }, { "attempt", attempt }, { "webcontent_pid", target.pid },
            { "webcontent_label", target.label }, { "target_from_stack", from_stack }, { "candidates_left", candidates.size() - 1 }, { "killed", true } });
    r.shots_fired += 1;
    r.last_shot_at = now;
    // Both history lookups come before record_remedy_shot, otherwise this shot would be counted as
    // its own predecessor.
    auto earlier = r.history.count_recent_remedy_shots(now, target.label);
    auto [found, latest] = r.history.find_recent_remedy_shot(now, target.label);
    r.history.record_remedy_shot(now, target.label);
    if (proven && earlier > 0)
        env.record("mainthread_ax_recidive",
            { { "webcontent_label", target.label }, { "occurrence", earlier + 1 }, { "since_previous_ms", found ? json(since_ms(now, latest)) : json(nullptr) },
                { "window_ms", k_recovery_window_ms }, { "remedy_unchanged", true }, { "reason", "le WebContent neuf s'est re-bloqué sur le même cycle AX" } });
    std::lock_guard lock(r.killed_mutex);
    // A label shot twice in one block is listed once, so release_block handles its window once.
    if (std::find(r.killed_labels.begin(), r.killed_labels.end(), target.label) == r.killed_labels.end())
        r.killed_labels.push_back(target.label);
}

} // namespace

void post_mainthread_probe(WatchEnv& env, WebviewWatch& watch, uint64_t now)
{
    // While a probe is unanswered no other is posted: a new instant would restart the measured
    // block at zero.
    if (probe_outstanding(watch, now))
        return;
    // Stored before the post, because a probe answered at once would otherwise get a post instant
    // later than its answer and look outstanding.
    watch.probe_posted_at->store(now);
    // The closure holds its own copy of this pointer and does not touch `watch`; it does refer to
    // `env`, which must outlive it.
    auto answered = watch.probe_answered_at;
    if (!env.post_to_main([answered, &env] { answered->store(env.now_ms()); }))
        watch.probe_posted_at->store(0);
}

// True only if the same probe is still the current one, has no answer and is at least
// k_blocked_after_ms old. A newer probe or an answer in the meantime makes it false; the elapsed
// time is returned in both cases.
std::pair<bool, uint64_t> check_recovery_offer_overdue(std::atomic<uint64_t> const& posted, std::atomic<uint64_t> const& answered, uint64_t posted_at, uint64_t now)
{
    auto elapsed = since_ms(now, posted_at);
    return { posted.load() == posted_at && answered.load() < posted_at && elapsed > k_blocked_after_ms - 1, elapsed };
}

void run_mainthread_remedies(WatchEnv& env, WebviewWatch& watch, uint64_t now, uint64_t silence_ms, uint64_t check_gap_ms, bool boot_gate_pending)
{
    post_mainthread_probe(env, watch, now);
    auto posted = watch.probe_posted_at->load();
    auto answered = watch.probe_answered_at->load();
    bool blocked = main_thread_blocked(posted, answered, now);
    auto& r = watch.remedy;
    if (!blocked) {
        // The exchange lets the release run once, and only after a block that was recorded.
        if (r.blocked.exchange(false))
            release_block(env, watch, silence_ms, now);
        return;
    }
    auto blocked_for_ms = since_ms(now, posted);
    // The exchange stands last so that the flag is raised only when the controller is started. A
    // pass held back by the boot gate leaves it down, and a later pass of the same block can still
    // start it.
    if (!boot_gate_pending && blocked_for_ms >= k_offer_after_ms && !r.controller_started.exchange(true))
        env.start_recovery_controller(watch.probe_posted_at, watch.probe_answered_at, posted);

    bool was_blocked = r.blocked.exchange(true);
    auto shots = r.shots_fired.load();
    auto last_shot = r.last_shot_at.load();
    auto since_last_shot = last_shot ? since_ms(now, last_shot) : 0;
    bool proven = freeze_blackbox::ax_cycle_proven();
    bool sampling = freeze_blackbox::sample_in_progress();
    auto candidates = freeze_blackbox::ordered_content_candidates();
    // The order of the tests is the policy. The first pass only records, even with a proven cycle,
    // and a running sample holds back any shot. Unproven, a block of 119999 waits and one of
    // 120000 shoots. After a shot at 200000, 219999 waits, while 220000 shoots again or, with no
    // candidate left, is exhausted.
    Action action = !was_blocked                             ? Action::FirstRecord
        : sampling                                           ? Action::Wait
        : !proven && blocked_for_ms < k_shoot_after_ms       ? Action::Wait
        : shots == 0                                         ? Action::Shoot
        : since_last_shot < k_shot_spacing_ms                ? Action::Wait
        : !candidates.empty()                                ? Action::Shoot
                                                             : Action::Exhausted;
    json base = { { "silence_ms", silence_ms }, { "blocked_for_ms", blocked_for_ms }, { "check_gap_ms", check_gap_ms }, { "would_have_said", "webcontent_crash" } };
    switch (action) {
    case Action::FirstRecord:
        env.record("mainthread_blocked", base);
        env.start_freeze_sample("mainthread_blocked", base);
        break;
    case Action::Shoot:
        shoot(env, watch, now, silence_ms, blocked_for_ms, shots, since_last_shot, proven);
        break;
    case Action::Exhausted:
        // Reported once per block; release_block lowers the flag again.
        if (!r.exhausted_reported.exchange(true))
            env.record("mainthread_blocked_exhausted",
                { { "blocked_for_ms", blocked_for_ms }, { "silence_ms", silence_ms }, { "shots_fired", shots },
                    { "reason", "toutes les cibles connues tuées, boucle toujours bloquée" } });
        break;
    case Action::Wait:
        break;
    }
}

} // namespace zv::webview_watch
