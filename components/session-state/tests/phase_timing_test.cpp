/*
 * Checks how time spent in a phase is credited, closed into one row per step and steered by the
 * chronometer modes. Everything runs on documents in memory with the time passed in as
 * milliseconds, so results are exact and need no clock or store. accumulate_phase_time fills the
 * totals per phase, close_step_metric_row turns them into a row, and set_phase goes through both
 * when the phase changes. The Chrono tests drive apply_chrono, whose result tells whether the
 * document changed and so whether a caller has something to save.
 */
#include <session_state/chrono.hpp>
#include <session_state/phase.hpp>
#include <session_state/phase_timing.hpp>

#include <gtest/gtest.h>

using namespace zv::session_state;

namespace {

// Gives a document in the middle of a stretch. Setting chrono_started_at matters as much as the
// phase start: without it apply_chrono leaves the document alone.
SessionStateDoc running(std::string phase, int64_t started, std::optional<std::string> kind, bool active)
{
    SessionStateDoc doc = new_session_state_doc("c", "t");
    doc.phase = phase;
    doc.phase_started_at = started;
    doc.phase_kind_now = kind;
    doc.phase_active_now = active;
    doc.chrono_started_at = started;
    return doc;
}

TEST(PhaseTiming, clock_gone_back_credits_nothing_but_creates_the_entry)
{
    auto doc = running("2", 5000, "wait_process", false);
    // 1000 - 5000 would be -4000, which is held at 0. The entries for the total and for the
    // running kind appear all the same, while the active map stays without one.
    accumulate_phase_time(doc, 1000);
    EXPECT_EQ(doc.phase_elapsed_ms.at("2"), 0);
    EXPECT_EQ(doc.phase_wait_process_ms.at("2"), 0);
    EXPECT_FALSE(doc.phase_active_ms.contains("2"));
}

TEST(PhaseTiming, credits_by_kind)
{
    // A known kind wins over the flag: "active" with false still credits 100 ms as active, and
    // "wait_user" with true credits none. The flag decides when the kind is absent.
    struct Case {
        std::optional<std::string> kind;
        bool active;
        int64_t active_ms;
        int64_t wait_process_ms;
    };
    for (auto const& c :
        { Case { "active", false, 100, 0 }, Case { "wait_user", true, 0, 0 }, Case { "wait_process", true, 0, 100 },
            Case { std::nullopt, true, 100, 0 }, Case { "pause", false, 0, 0 } }) {
        auto doc = running("2", 0, c.kind, c.active);
        accumulate_phase_time(doc, 100);
        // The row takes its times from the totals, so the stretch has to be credited before the
        // row is closed.
        close_step_metric_row(doc, "2", 100);
        auto const& row = doc.step_metrics.at("2");
        EXPECT_EQ(row.duration_ms, 100);
        EXPECT_EQ(row.active_ms, c.active_ms) << c.kind.value_or("-");
        EXPECT_EQ(row.wait_process_ms, c.wait_process_ms);
        // Waiting for the user is the remainder: the "wait_user" case gives 100 - 0 - 0 = 100, the
        // "wait_process" case 100 - 0 - 100 = 0.
        EXPECT_EQ(row.wait_user_ms, 100 - c.active_ms - c.wait_process_ms);
    }
}

TEST(PhaseTiming, closing_a_missing_row_creates_one_without_start_figures)
{
    SessionStateDoc doc = new_session_state_doc("c", "t");
    doc.usage = UsageSnapshot { 1, 2, 3, 4, 5, 0.5, 6, "t" };
    close_step_metric_row(doc, "9", 777);
    auto const& row = doc.step_metrics.at("9");
    // With no opening known, the row opens and closes at the same moment. The end figures come
    // from the snapshot, but the differences stay empty because there is no start to subtract.
    EXPECT_EQ(row.opened_at, 777);
    EXPECT_EQ(row.closed_at, 777);
    EXPECT_EQ(row.tok_in_end, 1);
    EXPECT_FALSE(row.tok_in_delta);
    EXPECT_FALSE(row.cost_usd_delta);
}

TEST(PhaseTiming, two_visits_make_one_row_with_their_sum)
{
    SessionStateDoc doc = new_session_state_doc("c", "t");
    ASSERT_TRUE(set_phase(doc, "2", 1000));
    ASSERT_TRUE(set_phase(doc, "3", 11000));
    ASSERT_TRUE(set_phase(doc, "2", 12000));
    // An empty phase leaves the current one: it credits the running stretch, closes its row and
    // clears both the phase and its start.
    ASSERT_TRUE(set_phase(doc, "", 17000));
    auto const& row = doc.step_metrics.at("2");
    EXPECT_EQ(row.opened_at, 1000);
    // The visits last 11000 - 1000 = 10000 and 17000 - 12000 = 5000. The second spent in phase "3"
    // is not counted, although the row keeps its first opening time.
    EXPECT_EQ(row.duration_ms, 15000);
    EXPECT_EQ(doc.chrono_started_at, 1000);
    EXPECT_FALSE(doc.phase);
    EXPECT_FALSE(doc.phase_started_at);
}

TEST(PhaseTiming, usage_figures_follow_the_snapshot)
{
    SessionStateDoc doc = new_session_state_doc("c", "t");
    // Phase "1" opens before there is a snapshot, so its row has no start figures and later shows
    // an end without a difference.
    ASSERT_TRUE(set_phase(doc, "1", 0));
    doc.usage = UsageSnapshot { 10, 20, 30, 40, 50, 1.5, 2, "t" };
    ASSERT_TRUE(set_phase(doc, "2", 10));
    EXPECT_FALSE(doc.step_metrics.at("1").tok_in_delta);
    EXPECT_EQ(doc.step_metrics.at("1").tok_in_end, 10);
    EXPECT_EQ(doc.step_metrics.at("2").context_tokens_start, 50);
    doc.usage = UsageSnapshot { 15, 25, 30, 40, 90, 2.0, 3, "t" };
    ASSERT_TRUE(set_phase(doc, "3", 20));
    auto const& row = doc.step_metrics.at("2");
    // Differences against the snapshot in force when the phase began: 15 - 10 = 5 tokens, 3 - 2 =
    // 1 round, 2.0 - 1.5 = 0.5 in cost.
    EXPECT_EQ(row.tok_in_delta, 5);
    EXPECT_EQ(row.rounds_delta, 1);
    EXPECT_EQ(row.cost_usd_delta, 0.5);
    EXPECT_EQ(row.context_tokens_end, 90);
    // Smaller totals (a replaced snapshot) count as no growth.
    doc.usage = UsageSnapshot { 1, 25, 30, 40, 90, 1.0, 3, "t" };
    close_step_metric_row(doc, "2", 30);
    // The token count would give 1 - 10 = -9 and is held at 0, while the cost keeps its sign: 1.0
    // - 1.5 = -0.5.
    EXPECT_EQ(doc.step_metrics.at("2").tok_in_delta, 0);
    EXPECT_EQ(doc.step_metrics.at("2").cost_usd_delta, -0.5);
    // Closing again without a snapshot clears the end figures and differences instead of leaving
    // stale ones; the start figure 10 survives.
    doc.usage.reset();
    close_step_metric_row(doc, "2", 40);
    EXPECT_FALSE(doc.step_metrics.at("2").tok_in_end);
    EXPECT_FALSE(doc.step_metrics.at("2").tok_in_delta);
    EXPECT_EQ(doc.step_metrics.at("2").tok_in_start, 10);
}

TEST(PhaseTiming, same_phase_again_moves_nothing_and_reopens_a_missing_row)
{
    SessionStateDoc doc = new_session_state_doc("c", "t");
    doc.phase = "2";
    // The text is trimmed before the comparison, so " 2 " is the current phase. The stretch is not
    // started, but the missing chronometer start and row are filled in.
    auto result = set_phase(doc, " 2 ", 500);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "phase = 2");
    EXPECT_FALSE(doc.phase_started_at);
    EXPECT_EQ(doc.chrono_started_at, 500);
    EXPECT_TRUE(doc.step_metrics.contains("2"));
}

TEST(PhaseTiming, leaving_a_terminal_marker_leaves_a_row_under_its_text)
{
    SessionStateDoc doc = new_session_state_doc("c", "t");
    ASSERT_TRUE(set_phase(doc, "🏁 terminé", 10));
    // A terminal marker is no step: entering it opens no row and does not start the chronometer.
    EXPECT_TRUE(doc.step_metrics.empty());
    EXPECT_FALSE(doc.chrono_started_at);
    ASSERT_TRUE(set_phase(doc, "4", 20));
    EXPECT_EQ(doc.step_metrics.at("🏁 terminé").duration_ms, 0);
    EXPECT_EQ(doc.phase_started_at, 20);
}

TEST(Chrono, kind_of_a_request)
{
    // Kinds are matched exactly, so "Active" counts as unknown. An unknown or absent kind falls
    // back to the flag, and without a flag to waiting for the user.
    EXPECT_EQ(requested_phase_kind("Active", std::nullopt), PhaseKind::WaitUser);
    EXPECT_EQ(requested_phase_kind(std::nullopt, true), PhaseKind::Active);
    EXPECT_EQ(requested_phase_kind("wait_process", true), PhaseKind::WaitProcess);
    EXPECT_EQ(requested_phase_kind("pause", true), PhaseKind::Active);
}

TEST(Chrono, inert_document_never_changes)
{
    SessionStateDoc doc = new_session_state_doc("c", "t");
    doc.phase = "2";
    doc.phase_started_at = 1;
    // The phase and its start are set, but chrono_started_at is not, and that alone makes every
    // mode a no-op.
    for (auto mode : { ChronoMode::Rearm, ChronoMode::Flush, ChronoMode::Stop })
        EXPECT_FALSE(apply_chrono(doc, mode, PhaseKind::Active, 100));
}

TEST(Chrono, rearm_in_the_same_millisecond)
{
    auto doc = running("2", 100, "active", true);
    // Same kind and same start leave nothing to change, so the answer is false; a different kind
    // at the same moment is a change.
    EXPECT_FALSE(apply_chrono(doc, ChronoMode::Rearm, PhaseKind::Active, 100));
    EXPECT_TRUE(apply_chrono(doc, ChronoMode::Rearm, PhaseKind::WaitProcess, 100));
    EXPECT_EQ(doc.phase_kind_now, "wait_process");
    EXPECT_FALSE(doc.phase_active_now);
    EXPECT_TRUE(apply_chrono(doc, ChronoMode::Rearm, PhaseKind::Active, 900));
    // Rearming at 900 moves the start without crediting the 800 ms since 100. Flush is the mode
    // that credits before restarting.
    EXPECT_FALSE(doc.phase_elapsed_ms.contains("2"));
}

TEST(Chrono, flush_credits_closes_and_restarts)
{
    auto doc = running("2", 100, "active", true);
    EXPECT_TRUE(apply_chrono(doc, ChronoMode::Flush, PhaseKind::WaitUser, 600));
    // The 600 - 100 = 500 ms go to the kind that was running, not to the requested one, which
    // applies from 600 on.
    EXPECT_EQ(doc.phase_active_ms.at("2"), 500);
    EXPECT_EQ(doc.step_metrics.at("2").closed_at, 600);
    EXPECT_EQ(doc.phase_started_at, 600);
    EXPECT_EQ(doc.phase_kind_now, "wait_user");
    // The clock went back: nothing credited, the stretch still restarts.
    EXPECT_TRUE(apply_chrono(doc, ChronoMode::Flush, PhaseKind::Active, 50));
    EXPECT_EQ(doc.phase_elapsed_ms.at("2"), 500);
    EXPECT_EQ(doc.phase_started_at, 50);
}

TEST(Chrono, flush_while_paused_and_stop_without_phase)
{
    auto paused = running("2", 100, "active", true);
    paused.phase_started_at.reset();
    // With no stretch running there is nothing to credit or stop, so only Rearm has an effect.
    EXPECT_FALSE(apply_chrono(paused, ChronoMode::Flush, PhaseKind::Active, 600));
    EXPECT_FALSE(apply_chrono(paused, ChronoMode::Stop, PhaseKind::Active, 600));
    EXPECT_TRUE(apply_chrono(paused, ChronoMode::Rearm, PhaseKind::Active, 600));

    auto no_phase = running("2", 100, "wait_process", false);
    no_phase.phase.reset();
    EXPECT_TRUE(apply_chrono(no_phase, ChronoMode::Stop, PhaseKind::Active, 600));
    EXPECT_TRUE(no_phase.phase_elapsed_ms.empty());
    EXPECT_TRUE(no_phase.step_metrics.empty());
    EXPECT_FALSE(no_phase.phase_started_at);
    // Stop ends the stretch but keeps the last kind and ignores the one passed in. Without a phase
    // there is no key to credit the 500 ms to, so they are dropped.
    EXPECT_EQ(no_phase.phase_kind_now, "wait_process");
}

} // namespace
