/*
 * Drives the webview watch, its heartbeat journal and the freeze snapshots through scripted
 * scenarios, with no real window or event loop. For the watch, a test moves the clocks of a
 * FakeEnv by hand, passes env.wall as the current time, and reads back the events and remedies the
 * fake recorded. The journal and snapshot tests write real files under a temporary home. The
 * content-process registry, the undelivered-reload count, the remembered heartbeat snapshot and
 * the published stack verdicts are shared by the whole process, so tests must reset them or leave
 * them as they found them.
 */
#include <freeze_blackbox/freeze_blackbox.hpp>
#include <webview_watch/heartbeat_journal.hpp>
#include <webview_watch/webview_watch.hpp>

#include <core/fs.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <variant>
#include <fmt/format.h>

namespace zv::webview_watch {
namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

// Clocks moved by hand, a main thread that runs, stalls or refuses, windows, and a recorder.
class FakeEnv final : public WatchEnv {
public:
    // Starts well above zero because the tests subtract silences of up to 120,000 ms from it, and
    // an unsigned time would wrap below zero.
    uint64_t wall { 1'000'000 };
    MonoClock::time_point mono { MonoClock::time_point {} + std::chrono::hours(1) };
    // Runs executes a posted task inside post_to_main, Stalls accepts the task but keeps it for
    // unstall(), and Refuses drops it and reports failure, which is a closed event loop rather
    // than a slow one.
    enum class Main { Runs, Stalls, Refuses } main { Main::Runs };
    std::vector<std::function<void()>> stalled;
    std::set<std::string> windows { "main" };
    std::vector<std::pair<std::string, json>> events;
    std::vector<std::pair<std::string, json>> freezes;
    // Holds the posting time of the probe behind each hand-off, so its size is the number of times
    // the recovery assistant would have been started.
    std::vector<uint64_t> controllers;
    std::vector<uint32_t> killed;
    std::vector<std::string> destroyed;
    int reloads { 0 };
    std::optional<std::string> reload_error;
    // The fields are counters, timestamp, append, force. Tests read them by index: 2 tells whether
    // a journal line was asked for, 3 whether the snapshot was forced.
    std::vector<std::tuple<json, uint64_t, bool, bool>> journal;

    // Moves both clocks by the same amount so that durations agree whichever clock the watch uses.
    // It runs no check itself; the test must call the watch afterwards.
    void advance(uint64_t ms)
    {
        wall += ms;
        mono += std::chrono::milliseconds(ms);
    }
    uint64_t now_ms() override { return wall; }
    MonoClock::time_point now_mono() override { return mono; }
    bool post_to_main(std::function<void()> task) override
    {
        if (main == Main::Refuses)
            return false;
        if (main == Main::Stalls)
            stalled.push_back(std::move(task));
        else
            task();
        return true;
    }
    // Switches to Runs before running the held tasks, so a task that posts again is executed at
    // once instead of being held. The exchange empties the list first, which keeps the loop valid
    // if the list changes meanwhile.
    void unstall()
    {
        main = Main::Runs;
        for (auto& t : std::exchange(stalled, {}))
            t();
    }
    bool window_exists(std::string const& label) override { return windows.contains(label); }
    Result<void> destroy_window(std::string const& label) override
    {
        destroyed.push_back(label);
        windows.erase(label);
        return {};
    }
    // The attempt is counted before the error is returned, so reloads includes refused ones.
    Result<void> reload_main() override
    {
        ++reloads;
        if (reload_error)
            return make_error(*reload_error);
        return {};
    }
    void record(std::string const& event, json detail) override { events.emplace_back(event, std::move(detail)); }
    void start_freeze_sample(std::string const& trigger, json detail) override { freezes.emplace_back(trigger, std::move(detail)); }
    void start_recovery_controller(std::shared_ptr<std::atomic<uint64_t>>, std::shared_ptr<std::atomic<uint64_t>>, uint64_t posted_at) override
    {
        controllers.push_back(posted_at);
    }
    void terminate_process(uint32_t pid) override { killed.push_back(pid); }
    Result<void> write_heartbeat_journal(json const& counters, uint64_t ts, bool append, bool force) override
    {
        journal.emplace_back(counters, ts, append, force);
        return {};
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto const& [e, _] : events)
            out.push_back(e);
        return out;
    }
    // Searches from the newest event and gives null when the name was never recorded. The pointer
    // goes into the events vector: a later record() may move the elements, so copy the value if
    // the watch runs again before it is read.
    json const* last(std::string const& name) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name)
                return &it->second;
        return nullptr;
    }
    size_t count(std::string const& name) const { return std::count_if(events.begin(), events.end(), [&](auto const& e) { return e.first == name; }); }
};

// Leaves the generation key out altogether when none is given, as a begin signal has none yet. The
// value is stored as an unsigned number, the form the handshake accepts.
json signal(std::string op, std::string id, std::optional<uint64_t> generation = std::nullopt)
{
    json s = { { "op", op }, { "boot_id", id } };
    if (generation)
        s["generation"] = *generation;
    return s;
}

// Walks one offer from generation to expiry, then a second one to its acknowledgement. The order
// matters, since each step relies on the identity and generation left by the previous ones.
TEST(WebviewBootOffer, HandshakeAndItsRefusals)
{
    FakeEnv env;
    WebviewWatch watch;
    // With no generation recorded yet there is nothing to claim, so even a well-formed begin is
    // refused.
    EXPECT_EQ(handle_boot_signal(env, watch, signal("begin", "a"), env.wall).error().message, "obsolete or unknown boot signal");
    record_boot_offer_generation(env, watch, env.wall);
    EXPECT_EQ(*env.last("boot_offer_generation"), (json { { "generation", 1 }, { "wall_ms", env.wall }, { "max_ms", 20000 } }));
    EXPECT_TRUE(boot_offer_gate_pending(env, watch, env.wall));

    struct Case {
        json signal;
        std::variant<uint64_t, std::string> answer;
    };
    // The rows share one watch and run in order. The first begin from "a" claims generation 1,
    // repeating it gives the same answer, and from then on "b" is obsolete. The values 1.0 and -1
    // check the type of the generation: nlohmann finds 1.0 equal to 1, so a plain comparison would
    // let it through.
    Case cases[] = {
        { signal("begin", ""), "missing boot identity" },
        { json { { "op", "begin" } }, "missing boot identity" },
        { json(nullptr), "missing boot identity" },
        { signal("begin", "a"), uint64_t { 1 } },
        { signal("begin", "a"), uint64_t { 1 } },
        { signal("begin", "b"), "obsolete boot identity" },
        { signal("hello", "a"), "obsolete or unknown boot signal" },
        { signal("configure", "a", 2), "obsolete or unknown boot signal" },
        { json { { "op", "configure" }, { "boot_id", "a" }, { "generation", 1.0 } }, "obsolete or unknown boot signal" },
        { json { { "op", "configure" }, { "boot_id", "a" }, { "generation", -1 } }, "obsolete or unknown boot signal" },
        { signal("ack", "b", 1), "obsolete or unknown boot signal" },
    };
    for (auto const& c : cases) {
        auto got = handle_boot_signal(env, watch, c.signal, env.wall);
        if (auto const* want = std::get_if<uint64_t>(&c.answer))
            EXPECT_EQ(got.value(), *want) << c.signal.dump();
        else
            EXPECT_EQ(got.error().message, std::get<std::string>(c.answer)) << c.signal.dump();
    }
    // Configured off: the gate opens at once, but the offer still expires at 20 s.
    auto configure = signal("configure", "a", 1);
    configure["enabled"] = false;
    EXPECT_EQ(handle_boot_signal(env, watch, configure, env.wall).value(), 1u);
    EXPECT_FALSE(boot_offer_gate_pending(env, watch, env.wall));
    env.advance(19999);
    // Called for its side effect: asking about the gate is what records an expired offer. The
    // result is ignored because the gate is already open. At 19,999 ms nothing is recorded; one
    // millisecond later the deadline event appears with elapsed_ms 20000.
    boot_offer_gate_pending(env, watch, env.wall);
    EXPECT_EQ(env.count("boot_offer_deadline"), 0u);
    env.advance(1);
    boot_offer_gate_pending(env, watch, env.wall);
    ASSERT_EQ(env.count("boot_offer_deadline"), 1u);
    EXPECT_EQ(*env.last("boot_offer_deadline"), (json { { "generation", 1 }, { "boot_id", "a" }, { "wall_ms", env.wall }, { "elapsed_ms", 20000 } }));
    // A late ack is answered and records nothing.
    EXPECT_EQ(handle_boot_signal(env, watch, signal("ack", "a", 1), env.wall).value(), 1u);
    EXPECT_EQ(env.count("boot_offer_ack"), 0u);

    // A new page load: the previous generation's ack is refused, the new one settles once.
    record_boot_offer_generation(env, watch, env.wall);
    EXPECT_TRUE(boot_offer_gate_pending(env, watch, env.wall));
    ASSERT_TRUE(handle_boot_signal(env, watch, signal("begin", "c"), env.wall));
    // The identity is right but the generation is the old one; both must match.
    EXPECT_EQ(handle_boot_signal(env, watch, signal("ack", "c", 1), env.wall).error().message, "obsolete or unknown boot signal");
    env.advance(250);
    EXPECT_EQ(handle_boot_signal(env, watch, signal("ack", "c", 2), env.wall).value(), 2u);
    // A repeated ack gets the same answer without a second event, so a page may send it again when
    // it missed the reply.
    EXPECT_EQ(handle_boot_signal(env, watch, signal("ack", "c", 2), env.wall).value(), 2u);
    EXPECT_EQ(env.count("boot_offer_ack"), 1u);
    EXPECT_EQ((*env.last("boot_offer_ack"))["elapsed_ms"], 250);
    EXPECT_FALSE(boot_offer_gate_pending(env, watch, env.wall));
}

TEST(WebviewBootOffer, GapsAndRecoveryWindow)
{
    WebviewWatch watch;
    EXPECT_EQ(max_heartbeat_gap(watch), 0u);
    // The first heartbeat has no predecessor, so it sets the reference time and yields no
    // interval.
    record_heartbeat_gap(watch, 1000);
    EXPECT_TRUE(watch.heartbeat_intervals.empty());
    // Gap i is 100 + i*i - (i-1)*(i-1), so each one is different and shows which were dropped.
    // Fourteen gaps go into a list that keeps twelve: gaps 1 and 2 leave, and the front is gap 3,
    // 100 + 9 - 4 = 105.
    for (uint64_t i = 1; i <= 14; ++i)
        record_heartbeat_gap(watch, 1000 + i * 100 + i * i);
    EXPECT_EQ(watch.heartbeat_intervals.size(), 12u);
    EXPECT_EQ(watch.heartbeat_intervals.front(), 100u + 3 * 3 - 2 * 2);
    push_heartbeat_gap(watch, 0);
    EXPECT_EQ(watch.heartbeat_intervals.size(), 12u);
    push_heartbeat_gap(watch, 90000);
    EXPECT_EQ(max_heartbeat_gap(watch), 90000u);

    EXPECT_EQ(note_recovery(watch, 0), 1u);
    EXPECT_EQ(note_recovery(watch, 300000), 2u);
    // The window is ten minutes with its end included: at 600,000 the recovery noted at 0 still
    // counts, at 600,001 it is out, and at 900,001 the one from 300,000 is 600,001 ms old and gone
    // too.
    EXPECT_EQ(recent_recoveries(watch, 600000), 2u);
    EXPECT_EQ(recent_recoveries(watch, 600001), 1u);
    EXPECT_EQ(recent_recoveries(watch, 900001), 0u);
}

TEST(WebviewRemedyHistory, WindowAndKeys)
{
    RemedyHistory h;
    EXPECT_EQ(h.count_recent_remedy_shots(0, "main"), 0u);
    EXPECT_EQ(h.find_recent_remedy_shot(0, "main"), std::make_pair(false, uint64_t { 0 }));
    h.record_remedy_shot(0, "main");
    h.record_remedy_shot(300000, "main");
    // Both shots are in the window here, the older at exactly 600,000 ms, and the lookup returns
    // the newer time, 300,000.
    EXPECT_EQ(h.count_recent_remedy_shots(600000, "main"), 2u);
    EXPECT_EQ(h.find_recent_remedy_shot(600000, "main"), std::make_pair(true, uint64_t { 300000 }));
    EXPECT_EQ(h.count_recent_remedy_shots(700000, "main"), 1u);
    // Labels are compared whole: neither a prefix of "main" nor a longer name shares its history.
    EXPECT_EQ(h.count_recent_remedy_shots(700000, "mai"), 0u);
    EXPECT_EQ(h.count_recent_remedy_shots(700000, "main2"), 0u);
    // The one shot counted is that of 300,000, which lies ahead of 100. The shot at 0 would be 100
    // ms old and fresh as well, but the queries at 700,000 have already dropped it, so a query
    // changes the history and the order of these lines matters.
    EXPECT_EQ(h.count_recent_remedy_shots(100, "main"), 1u) << "a time in the future is fresh";
    EXPECT_EQ(h.count_recent_remedy_shots(900001, "main"), 0u);
}

// Registers a content process for the length of a scope. The registry outlives a test, and a
// leftover entry would become a target in the tests that expect none; the destructor also runs
// when an ASSERT leaves the test early. Forgetting a pid that a kill has already removed must be
// harmless, as the slow-machine test does just that.
struct Registered {
    Registered(std::string label, uint32_t pid) : pid(pid) { freeze_blackbox::register_content_process(std::move(label), pid); }
    ~Registered() { freeze_blackbox::forget_content_process(pid); }
    uint32_t pid;
};

// Ticks the remedies once a second for `seconds`.
void tick(FakeEnv& env, WebviewWatch& watch, int seconds, bool gate = false)
{
    for (int i = 0; i < seconds; ++i) {
        env.advance(1000);
        run_mainthread_remedies(env, watch, env.wall, 0, 1000, gate);
    }
}

// Follows a single block from its probe to its release, with no content process registered. The
// first call posts the probe that never comes back, and the block is aged from that moment.
TEST(WebviewRemedies, ProbeAndBlock)
{
    FakeEnv env;
    WebviewWatch watch;
    // Answered 2,999 ms after posting: never a block.
    env.main = FakeEnv::Main::Stalls;
    run_mainthread_remedies(env, watch, env.wall, 0, 0, false);
    env.advance(2999);
    run_mainthread_remedies(env, watch, env.wall, 0, 0, false);
    EXPECT_TRUE(env.events.empty());
    env.advance(1);
    run_mainthread_remedies(env, watch, env.wall, 0, 0, false);
    ASSERT_EQ(env.names(), std::vector<std::string> { "mainthread_blocked" });
    EXPECT_EQ(env.events[0].second, (json { { "silence_ms", 0 }, { "blocked_for_ms", 3000 }, { "check_gap_ms", 0 }, { "would_have_said", "webcontent_crash" } }));
    EXPECT_EQ(env.freezes.size(), 1u);
    // Gate pending: no hand-off; once it closes, one hand-off for the block.
    tick(env, watch, 3, true);
    EXPECT_TRUE(env.controllers.empty());
    tick(env, watch, 3);
    EXPECT_EQ(env.controllers.size(), 1u);
    // Past 120 s with nothing registered: the no-target record every tick, never a shot.
    tick(env, watch, 120);
    auto no_target = env.count("mainthread_blocked_no_target");
    EXPECT_GE(no_target, 2u);
    tick(env, watch, 2);
    EXPECT_EQ(env.count("mainthread_blocked_no_target"), no_target + 2);
    EXPECT_EQ(env.count("mainthread_blocked_recovery"), 0u);
    EXPECT_EQ(env.count("mainthread_blocked_exhausted"), 0u);
    EXPECT_EQ((*env.last("mainthread_blocked_no_target"))["reason"], "aucun WebContent relevé — aucune cible sûre");
    // Released on its own.
    env.unstall();
    // The held probe has run in unstall(), but the release is noticed and recorded by the next
    // check. No shot was fired, hence "seul" and a null since_last_shot_ms.
    tick(env, watch, 1);
    auto const& freed = *env.last("mainthread_unblocked");
    EXPECT_EQ(freed["freed_by"], "seul");
    EXPECT_TRUE(freed["since_last_shot_ms"].is_null());
    EXPECT_EQ(freed["killed_labels"], json::array());
    EXPECT_EQ(env.controllers.size(), 1u);
}

// Times from the first probe: shot at conv-1 at 120 s, shot at main at 140 s, then no candidate is
// left and exhaustion is recorded once, although the ticks go on to 180 s.
TEST(WebviewRemedies, ShootLadderAndRelease)
{
    struct Case {
        uint64_t release_after_ms;
        char const* freed_by;
    };
    // The two cases sit on either side of the 15 s limit: a release up to 15,000 ms after the last
    // shot is credited to it, one millisecond more and it is put down to another cause.
    for (auto const& c : { Case { 15000, "remede" }, Case { 15001, "autre_cause_apres_tir_rate" } }) {
        FakeEnv env;
        WebviewWatch watch;
        env.windows.insert("conv-1");
        Registered side("conv-1", 4242), main("main", 4343);
        env.main = FakeEnv::Main::Stalls;
        run_mainthread_remedies(env, watch, env.wall, 0, 0, false);
        tick(env, watch, 119);
        EXPECT_EQ(env.count("mainthread_blocked_recovery"), 0u);
        tick(env, watch, 1);
        ASSERT_EQ(env.count("mainthread_blocked_recovery"), 1u);
        // Copied, not referenced, since the ticks further down add events.
        auto first = *env.last("mainthread_blocked_recovery");
        EXPECT_EQ(first["webcontent_label"], "conv-1");
        EXPECT_EQ(first["candidates_left"], 1);
        EXPECT_EQ(first["reason"], "threshold");
        // The next shot waits 20 s, then takes the next candidate.
        tick(env, watch, 19);
        EXPECT_EQ(env.count("mainthread_blocked_recovery"), 1u);
        tick(env, watch, 1);
        EXPECT_EQ(env.count("mainthread_blocked_recovery_ineffective"), 1u);
        EXPECT_EQ((*env.last("mainthread_blocked_recovery"))["webcontent_label"], "main");
        tick(env, watch, 40);
        EXPECT_EQ(env.count("mainthread_blocked_exhausted"), 1u);
        EXPECT_EQ(env.killed, (std::vector<uint32_t> { 4242, 4343 }));
        // Release relative to the last shot.
        auto last_shot = watch.remedy.last_shot_at.load();
        env.unstall();
        // Sets the wall clock back from 40 s after the last shot to the delay under test; the
        // monotonic clock stays. The probe was answered at the same instant in both cases, so the
        // differing verdicts show that the delay is taken from the time given to the next check.
        env.wall = last_shot + c.release_after_ms;
        run_mainthread_remedies(env, watch, env.wall, 0, 0, false);
        auto const& freed = *env.last("mainthread_unblocked");
        EXPECT_EQ(freed["freed_by"], c.freed_by);
        EXPECT_EQ(freed["killed_labels"], (json { "conv-1", "main" }));
        // A killed chat window is destroyed; a killed "main" is left to the reload.
        EXPECT_EQ(env.destroyed, std::vector<std::string> { "conv-1" });
        EXPECT_EQ((*env.last("mainthread_blocked_shell_destroyed"))["label"], "conv-1");
    }
}

// What a slow machine does to a page whose content process is registered: long main-thread
// hiccups, each answered in the end, and a page that stays silent while the main thread runs.
// Only a block of 120 s in one piece, or half an hour of undelivered reloads, shoots.
TEST(WebviewRemedies, ASlowMachineShootsNoPage)
{
    struct Case {
        char const* name;
        int hiccups;
        int hiccup_s;
        uint64_t first_kill_after_ms; // 0: never within the run
    };
    // Six hiccups of 119 s add up to 714 s of blocking without a kill, because each answer ends
    // the block and the next starts from zero. The single block runs to 121 s so that the check at
    // 120 s is reached, where the sole candidate is killed.
    for (auto const& c : { Case { "hiccups of 119 s", 6, 119, 0 }, Case { "one block of 120 s", 1, 121, 120000 } }) {
        FakeEnv env;
        WebviewWatch watch;
        Registered main("main", 4343);
        auto start = env.wall;
        uint64_t killed_at = 0;
        for (int i = 0; i < c.hiccups; ++i) {
            env.main = FakeEnv::Main::Stalls;
            run_mainthread_remedies(env, watch, env.wall, 0, 1000, false);
            for (int s = 0; s < c.hiccup_s && !killed_at; ++s) {
                tick(env, watch, 1);
                if (!env.killed.empty())
                    killed_at = env.wall - start;
            }
            env.unstall();
            // The first of these ticks sees the answered probe and closes the block; without it
            // the next hiccup would not be a separate one.
            tick(env, watch, 2);
        }
        if (c.first_kill_after_ms == 0) {
            EXPECT_TRUE(env.killed.empty()) << c.name;
            EXPECT_EQ(env.count("mainthread_unblocked"), static_cast<size_t>(c.hiccups)) << c.name;
        } else {
            EXPECT_EQ(env.killed, std::vector<uint32_t> { 4343 }) << c.name;
            EXPECT_GE(killed_at, c.first_kill_after_ms) << c.name;
        }
    }

    // The page silent for 40 minutes, the main thread free: reloads, and the kill only at the
    // third reload left undelivered for ten minutes.
    reset_undelivered_reloads();
    FakeEnv env;
    WebviewWatch watch;
    Registered main("main", 4444);
    watch.last_heartbeat_ms = env.wall;
    WatchLoop loop;
    // Both reference times start at now, so the first tick sees a gap of one second and not a long
    // pause, which would suppress the verdict.
    loop.previous_tick_ms = loop.previous_check_ms = env.wall;
    auto start = env.wall;
    uint64_t killed_at = 0;
    for (int s = 0; s < 40 * 60 && !killed_at; ++s) {
        env.advance(1000);
        watch_tick(env, &watch, loop);
        if (!env.killed.empty())
            killed_at = env.wall - start;
    }
    EXPECT_GE(env.reloads, 2);
    // Two undelivered reloads take ten minutes each and must not kill. The run of 2,400 s leaves
    // room for the third, which does.
    EXPECT_GT(killed_at, 2 * 600000u);
    EXPECT_EQ(env.killed, std::vector<uint32_t> { 4444 });
    EXPECT_EQ((*env.last("webcontent_reload_undeliverable"))["webcontent_label"], "main");
    EXPECT_TRUE(freeze_blackbox::webcontent_registry_snapshot().empty()) << "the killed process leaves the registry";
}

// A true result keeps the loop from issuing another reload; false lets it carry on with its
// verdict. No content process is registered, so the third step ends in a no-target event where the
// slow-machine test has a kill.
TEST(WebviewUndeliveredReload, LadderAndReset)
{
    FakeEnv env;
    WebviewWatch watch;
    json counters = { { "tick", 3 } };
    EXPECT_FALSE(check_undelivered_reload(env, watch, env.wall, 1, counters));
    // Marks a reload as issued now. A zero in this field means none is outstanding, which is why
    // the very first call returns false.
    auto reload = [&] { watch.reload_issued_ms = env.wall; };
    reload();
    env.advance(600000);
    // At exactly 600,000 ms the reload is still waited for. It is reported as ineffective once,
    // however many checks follow, and it counts as undelivered one millisecond later.
    EXPECT_TRUE(check_undelivered_reload(env, watch, env.wall, 1, counters));
    EXPECT_TRUE(check_undelivered_reload(env, watch, env.wall, 1, counters));
    EXPECT_EQ(env.count("webcontent_reload_ineffective"), 1u);
    env.advance(1);
    EXPECT_FALSE(check_undelivered_reload(env, watch, env.wall, 1, counters)) << "the first undelivered reload lets the loop reload once more";
    EXPECT_EQ(watch.reload_issued_ms.load(), 0u);
    reload();
    env.advance(600001);
    // Second undelivered reload in a row: a freeze sample is taken and the loop is held back, but
    // no process is aimed at yet.
    EXPECT_TRUE(check_undelivered_reload(env, watch, env.wall, 1, counters));
    ASSERT_EQ(env.freezes.size(), 1u);
    EXPECT_EQ(env.freezes[0].first, "webcontent_reload_undeliverable");
    reload();
    env.advance(600001);
    EXPECT_TRUE(check_undelivered_reload(env, watch, env.wall, 1, counters));
    EXPECT_EQ((*env.last("webcontent_reload_undeliverable_no_target"))["undelivered_reloads"], 3);
    // After the remedy the count starts again; a heartbeat resets it too.
    reload();
    env.advance(600001);
    // False again, as for a first undelivered reload, which shows that the third step cleared the
    // count.
    EXPECT_FALSE(check_undelivered_reload(env, watch, env.wall, 1, counters));
    reload();
    env.advance(600001);
    reset_undelivered_reloads();
    // Without the reset this would be the second in a row and return true.
    EXPECT_FALSE(check_undelivered_reload(env, watch, env.wall, 1, counters));
}

TEST(WebviewHeartbeat, HeartbeatsReloadOutcomesAndRearm)
{
    FakeEnv env;
    WebviewWatch watch;
    // hidden is the string "true", not a boolean, so the page counts as visible. There is no
    // earlier heartbeat to measure from, so no interval is stored either.
    EXPECT_EQ(webview_heartbeat(env, watch, "main", { { "tick", 0 }, { "hidden", "true" } }).value(), 0u);
    EXPECT_FALSE(watch.page_hidden.load());
    EXPECT_TRUE(watch.heartbeat_intervals.empty());
    ASSERT_EQ(env.journal.size(), 1u);
    EXPECT_TRUE(std::get<2>(env.journal[0])) << "the first heartbeat is journaled";

    // A reload the page lived through: refuted, the outage counted as one interval.
    watch.reload_issued_ms = env.wall;
    watch.silence_at_reload_ms = 40000;
    env.advance(45000);
    webview_heartbeat(env, watch, "main", { { "tick", 7 } });
    // The threshold is already 120,000: the 45 s outage has become the worst interval, three times
    // that is 135 s, and the cap cuts it down.
    EXPECT_EQ(*env.last("webcontent_crash_refuted"),
        (json { { "answered_after_ms", 45000 }, { "silence_ms", 40000 }, { "tick", 7 }, { "hidden", false }, { "threshold_ms", 120000 } }));
    // A reload that restarted the page: confirmed once.
    watch.reload_issued_ms = env.wall;
    env.advance(3000);
    webview_heartbeat(env, watch, "main", { { "tick", 0 } });
    webview_heartbeat(env, watch, "main", { { "tick", 1 } });
    EXPECT_EQ(env.count("webcontent_recovery_confirmed"), 1u);
    EXPECT_EQ(*env.last("webcontent_recovery_confirmed"), (json { { "took_ms", 3000 }, { "recoveries_in_window", 1 } }));
    // A heartbeat rearms a watch that gave up.
    watch.gave_up = true;
    // The counters are a bare number, not an object; it still counts as a heartbeat and rearms the
    // watch.
    webview_heartbeat(env, watch, "main", 5);
    EXPECT_EQ(*env.last("webview_watch_rearmed"), (json { { "reason", "heartbeat_resumed" } }));
    // Every sixth heartbeat goes to the journal.
    std::vector<bool> appends;
    for (auto const& j : env.journal)
        appends.push_back(std::get<2>(j));
    EXPECT_EQ(appends, (std::vector<bool> { true, false, false, false, false }));

    // Boot signals: main window only, the ack through the event loop.
    record_boot_offer_generation(env, watch, env.wall);
    EXPECT_EQ(webview_heartbeat(env, watch, "conv-1", { { "boot_offer", signal("begin", "x") } }).error().message, "boot signal requires main window");
    // A boot_offer key that is present but null is handled as a signal without identity, not as an
    // ordinary heartbeat.
    EXPECT_EQ(webview_heartbeat(env, watch, "main", { { "boot_offer", nullptr } }).error().message, "missing boot identity");
    EXPECT_EQ(webview_heartbeat(env, watch, "main", { { "boot_offer", signal("begin", "x") } }).value(), 1u);
    env.main = FakeEnv::Main::Refuses;
    // The refused post leaves the offer unsettled, so the same ack succeeds once the loop accepts
    // tasks, and the event is recorded that one time.
    EXPECT_EQ(webview_heartbeat(env, watch, "main", { { "boot_offer", signal("ack", "x", 1) } }).error().message, "boot ACK event-loop channel refused");
    env.main = FakeEnv::Main::Runs;
    EXPECT_EQ(webview_heartbeat(env, watch, "main", { { "boot_offer", signal("ack", "x", 1) } }).value(), 1u);
    EXPECT_EQ(env.count("boot_offer_ack"), 1u);
}

// Runs the fifth-tick check with the page silent for `silence` ms.
void check(FakeEnv& env, WebviewWatch& watch, uint64_t silence, uint64_t gap = 5000)
{
    watch.last_heartbeat_ms = env.wall - silence;
    watch_fifth_tick_check(env, watch, env.wall, gap);
}

TEST(WebviewWatchLoop, Verdicts)
{
    struct Case {
        char const* name;
        uint64_t silence;
        uint64_t worst;
        uint64_t gap;
        bool hidden;
        char const* expect;
    };
    // The threshold is three times the worst interval, held between 20 s and 120 s, and 120 s when
    // the page is hidden. Worst 9 s gives 27 s, so a silence of 25 s is merely suspect. With worst
    // 5 s, 15 s is raised to 20 s, and 40 s of silence is a crash if the check came at most 7,500
    // ms after the last one; at 8,000 the machine itself is in doubt, and at 16,000 nothing is
    // concluded.
    Case cases[] = {
        { "fresh", 19999, 0, 5000, false, nullptr },
        { "worst 0: threshold 20 s", 20000, 0, 5000, false, "webcontent_crash" },
        { "worst 9 s: threshold 27 s", 25000, 9000, 5000, false, "webcontent_stall_suspected" },
        { "worst 50 s: threshold clamped to 120 s", 119999, 50000, 5000, false, "webcontent_stall_suspected" },
        { "hidden, silent 60 s", 60000, 0, 5000, true, "webcontent_stall_suspected" },
        { "hidden, silent 120 s", 120000, 0, 5000, true, "webcontent_crash" },
        { "late check", 40000, 5000, 8000, false, "webcontent_stall_suspected" },
        { "check at the starved limit", 40000, 5000, 7500, false, "webcontent_crash" },
        { "pause", 90000, 0, 16000, false, nullptr },
    };
    for (auto const& c : cases) {
        FakeEnv env;
        WebviewWatch watch;
        watch.page_hidden = c.hidden;
        if (c.worst)
            push_heartbeat_gap(watch, c.worst);
        check(env, watch, c.silence, c.gap);
        if (!c.expect) {
            EXPECT_TRUE(env.events.empty()) << c.name;
            continue;
        }
        // Compares the whole list, so a verdict must come alone, without a second event from the
        // reload that follows a crash.
        ASSERT_EQ(env.names(), std::vector<std::string> { c.expect }) << c.name;
    }
    // Doubt reasons and the hidden threshold.
    FakeEnv env;
    WebviewWatch watch;
    watch.page_hidden = true;
    check(env, watch, 60000);
    EXPECT_EQ((*env.last("webcontent_stall_suspected"))["doubt"], "page_hidden");
    EXPECT_EQ((*env.last("webcontent_stall_suspected"))["threshold_ms"], 120000);
    // Further doubtful checks are counted silently; the total, 3 with the first, is reported when
    // the page is heard again.
    check(env, watch, 65000);
    check(env, watch, 70000);
    EXPECT_EQ(env.count("webcontent_stall_suspected"), 1u);
    check(env, watch, 1000);
    EXPECT_EQ((*env.last("webcontent_stall_cleared"))["checks"], 3);
}

TEST(WebviewWatchLoop, CrashReloadBudgetAndRearm)
{
    FakeEnv env;
    WebviewWatch watch;
    watch.last_counters = { { "tick", 9 } };
    check(env, watch, 30000);
    ASSERT_EQ(env.reloads, 1);
    auto crash = *env.last("webcontent_crash");
    EXPECT_EQ(crash["recovery_attempt"], 1);
    EXPECT_EQ(crash["last_counters"], watch.last_counters);
    // The last heartbeat is moved 30 s ahead of now, which gives the reloaded page time to start
    // before its silence counts. The forced journal entry below carries the real last heartbeat
    // time, so it has to be taken before this move.
    EXPECT_EQ(watch.last_heartbeat_ms.load(), env.wall + 30000);
    EXPECT_TRUE(watch.recovering.load());
    ASSERT_EQ(env.journal.size(), 1u);
    EXPECT_EQ(std::get<1>(env.journal[0]), env.wall - 30000);
    EXPECT_TRUE(std::get<3>(env.journal[0]));

    // The main thread blocked: no verdict whatever the silence.
    FakeEnv blocked_env;
    WebviewWatch blocked;
    // Imitates a probe posted 3 s ago and not answered, the age at which the main thread counts as
    // blocked. A page cannot be judged then, even after 90 s of silence.
    blocked.probe_posted_at->store(blocked_env.wall - 3000);
    blocked_env.main = FakeEnv::Main::Stalls;
    check(blocked_env, blocked, 90000);
    EXPECT_TRUE(blocked_env.events.empty());

    // Three confirmed recoveries in ten minutes: give up, then rearm once the window is past.
    FakeEnv budget_env;
    WebviewWatch budget;
    // The newest recovery is at the current time and the others one and two seconds before. After
    // 600,001 ms even the newest is outside the window, and that is when the watch rearms.
    for (int i = 0; i < 3; ++i)
        note_recovery(budget, budget_env.wall - 1000 * i);
    check(budget_env, budget, 30000);
    EXPECT_EQ((*budget_env.last("webcontent_crash_giveup"))["recoveries_in_window"], 3);
    EXPECT_EQ(budget_env.reloads, 0);
    EXPECT_TRUE(budget.gave_up.load());
    watch_fifth_tick_check(budget_env, budget, budget_env.wall, 5000);
    EXPECT_EQ(budget_env.count("webview_watch_rearmed"), 0u);
    budget_env.advance(600001);
    watch_fifth_tick_check(budget_env, budget, budget_env.wall, 5000);
    EXPECT_EQ(*budget_env.last("webview_watch_rearmed"), (json { { "reason", "window_elapsed" }, { "window_ms", 600000 } }));

    // A refused reload gives up with its reason; no main window, no event.
    FakeEnv refused_env;
    refused_env.reload_error = "window `main` is closed";
    WebviewWatch refused;
    check(refused_env, refused, 30000);
    EXPECT_EQ(*refused_env.last("webcontent_crash_giveup"), (json { { "reason", "reload_failed" }, { "error", "window `main` is closed" } }));
    FakeEnv closed_env;
    closed_env.windows.clear();
    WebviewWatch closed;
    check(closed_env, closed, 30000);
    EXPECT_TRUE(closed_env.events.empty());
}

struct TempHome {
    fsys::path path;
    TempHome()
    {
        std::string t = (fsys::temp_directory_path() / "zv-watch-XXXXXX").string();
        // mkdtemp replaces the six X characters in the buffer it is given, hence the mutable
        // string, and creates the directory under that unique name.
        path = ::mkdtemp(t.data());
    }
    ~TempHome() { fsys::remove_all(path); }
};

TEST(WebviewHeartbeatJournal, SnapshotAndJournal)
{
    TempHome home;
    // The writer remembers when and with what signature it last wrote, across homes; an earlier
    // memory could make it skip the first write here.
    forget_heartbeat_snapshot_for_tests();
    auto dot = home.path / ".kelvra";
    // Finds the snapshot by prefix because the rest of its name is not fixed, and returns a null
    // value when there is none.
    auto snapshot = [&] {
        for (auto const& e : fsys::directory_iterator(dot))
            if (e.path().filename().string().starts_with("webview-heartbeat-last."))
                return json::parse(*fs::read_file(e.path()));
        return json();
    };
    (void)write_heartbeat_journal_in(home.path, { { "tick", 0 }, { "hidden", false }, { "pid", 7 } }, 1000, true, false);
    auto first = snapshot();
    EXPECT_EQ(first["pid"], 7) << "the page's keys replace the computed ones";
    EXPECT_TRUE(first["webcontent_pid"].is_null());
    EXPECT_EQ(first["webcontent_pids"], json::object());
    (void)write_heartbeat_journal_in(home.path, { { "tick", 1 }, { "hidden", false }, { "pid", 7 } }, 6000, false, false);
    // Rewrites depend on the page state and on age: at 7,000 hidden has changed, so the file is
    // written; at 67,000 nothing has changed but a full 60,000 ms have passed.
    EXPECT_EQ(snapshot()["tick"], 0) << "same signature within a minute: not rewritten";
    (void)write_heartbeat_journal_in(home.path, { { "tick", 2 }, { "hidden", true }, { "pid", 7 } }, 7000, false, false);
    EXPECT_EQ(snapshot()["tick"], 2);
    (void)write_heartbeat_journal_in(home.path, { { "tick", 3 }, { "hidden", true }, { "pid", 7 } }, 67000, false, false);
    EXPECT_EQ(snapshot()["tick"], 3);
    (void)write_heartbeat_journal_in(home.path, 42, 68000, false, true);
    EXPECT_EQ(snapshot().size(), 6u) << "counters that are not an object add nothing";

    auto journal = dot / "webview-heartbeat.jsonl";
    auto lines = *fs::read_file(journal);
    // Five writes so far, but just the first asked for an append; the snapshot and the journal are
    // controlled separately.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
    // Rotation above 4,194,303 bytes.
    fsys::resize_file(journal, k_heartbeat_journal_rotate_above);
    (void)write_heartbeat_journal_in(home.path, json::object(), 70000, true, false);
    // The size is tested before the line is added, and a file exactly at the limit stays. This
    // append takes it over, so the next call moves it to ".1" and starts a new journal with one
    // short line.
    EXPECT_FALSE(fsys::exists(dot / "webview-heartbeat.jsonl.1"));
    (void)write_heartbeat_journal_in(home.path, json::object(), 71000, true, false);
    EXPECT_TRUE(fsys::exists(dot / "webview-heartbeat.jsonl.1"));
    EXPECT_LT(fsys::file_size(journal), 1000u);
}

TEST(FreezeBlackBox, SnapshotOnThisPlatformAndRetention)
{
    // The sampler returns an error text, or nullopt when the stack was written. Here it fails for
    // the app and no content process is registered, so both reasons are listed, the capture is
    // marked blind and the deadlock question stays null rather than false.
    TempHome home;
    auto summary = freeze_blackbox::capture_freeze_snapshot_in(home.path, "mainthread_blocked", { { "silence_ms", 1 } },
        [](std::string const&, fsys::path const&, uint32_t) { return std::optional<std::string>(freeze_blackbox::k_no_native_stack); });
    EXPECT_EQ(summary["stacks"], json::array());
    EXPECT_EQ(summary["sample_timeouts"], 0);
    auto pid = static_cast<uint32_t>(::getpid());
    EXPECT_EQ(summary["errors"], (json { "webcontent: aucune cible relevée", fmt::format("app({}): pile native non disponible sur cette plateforme", pid) }));
    auto context = json::parse(*fs::read_file(fsys::path(summary["dir"].get<std::string>()) / "context.json"));
    EXPECT_EQ(context["targets"], (json { { { "who", "app" }, { "pid", pid } } }));
    EXPECT_TRUE(context["capture_blind"].get<bool>());
    EXPECT_TRUE(context["ax_deadlock_suspect"].is_null());
    EXPECT_EQ(context["context"], (json { { "silence_ms", 1 } }));
    EXPECT_EQ(context["circonstances"], (json { { "webcontent_ages", { { { "who", "app" }, { "pid", pid }, { "age_ms", nullptr } } } }, { "ax_trusted", nullptr }, { "autres_instances", json::array() } }));

    // Without a home the error comes back before a sampler is needed, so an empty one will do.
    EXPECT_EQ(freeze_blackbox::capture_freeze_snapshot_in(std::nullopt, "x", {}, {})["error"], "home_dir indisponible");

    auto root = home.path / ".kelvra" / "freeze";
    for (int i = 0; i < 25; ++i)
        fsys::create_directories(root / fmt::format("{:04}-old-1", i));
    // The link sorts among the oldest names and points at the home itself: following it during the
    // clean-up would delete the whole test directory.
    fsys::create_symlink(home.path, root / "0000-link");
    freeze_blackbox::capture_freeze_snapshot_in(home.path, "t", {}, [](auto const&, auto const&, uint32_t) { return std::optional<std::string>("x"); });
    size_t dirs = 0;
    // is_directory() follows links, so the link has to be excluded or it would be counted as a
    // 21st folder. There are 27 real ones, 25 made here and two captures, of which seven are
    // removed.
    for (auto const& e : fsys::directory_iterator(root))
        dirs += e.is_directory() && !e.is_symlink();
    EXPECT_EQ(dirs, 20u);
    EXPECT_FALSE(fsys::exists(root / "0005-old-1"));
    EXPECT_TRUE(fsys::is_symlink(root / "0000-link")) << "links are never followed nor removed";
    EXPECT_TRUE(fsys::exists(home.path / ".kelvra")) << "the link's target is untouched";
}

TEST(FreezeBlackBox, StackSignatures)
{
    TempHome home;
    Registered a("main", 5001), b("conv-2", 5002);
    // The app waits in an accessibility call while conv-2 shows the matching callback, which
    // together prove the cycle. The stack of main has the tryAcquire frame alone, and main is not
    // named as a suspect.
    auto stacks = std::map<std::string, std::string> {
        { "app", "Call graph:\n  12 Thread_1  DispatchQueue_1: com.apple.main-thread\n    _AXMIGCopyAttributeValue\n  +3 Thread_2\n" },
        { "webcontent-main", "StreamClientConnectionBuffer::tryAcquire only\n" },
        { "webcontent-conv-2", "isAXAuthenticatedCallback\nStreamClientConnectionBuffer::tryAcquire\nRemoteLayerTreeDrawingArea::updateRendering\n" },
    };
    auto summary = freeze_blackbox::capture_freeze_snapshot_in(home.path, "mainthread_blocked", json::object(),
        [&](std::string const& label, fsys::path const& file, uint32_t) -> std::optional<std::string> {
            std::ofstream(file) << stacks[label];
            return std::nullopt;
        });
    EXPECT_FALSE(summary["capture_blind"].get<bool>());
    EXPECT_TRUE(summary["ax_cycle_proven"].get<bool>());
    EXPECT_EQ(summary["ax_deadlock_suspect"], (json { { "label", "conv-2" }, { "pid", 5002 } }));
    EXPECT_EQ(summary["gpu_stream_stall_suspect"], (json { { "label", "conv-2" }, { "pid", 5002 } }));
    EXPECT_EQ(freeze_blackbox::ordered_content_candidates().front().pid, 5002u) << "the AX-cycle target goes first";
    // A thread header needs the sample count before the name, as in "12 Thread_1"; the name by
    // itself is not taken as a readable stack.
    auto f = freeze_blackbox::analyse_stack_text("Thread_1 without a count\n");
    EXPECT_FALSE(f.has_thread_header);
    // Clear the published verdicts for the next tests.
    freeze_blackbox::capture_freeze_snapshot_in(home.path, "t", {}, [](auto const&, auto const&, uint32_t) { return std::optional<std::string>("x"); });
    EXPECT_FALSE(freeze_blackbox::ax_cycle_proven());
}

} // namespace
} // namespace zv::webview_watch
