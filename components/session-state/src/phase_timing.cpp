/*
 * Measures how long a session spends in each step and what it consumes there.
 * accumulate_phase_time adds the running stretch to sums kept per step in the document, and
 * close_step_metric_row then copies those sums into the step's row beside the usage figures.
 * Crediting does not move phase_started_at: the caller has to reset it, or the same stretch would
 * be counted twice.
 */
#include <session_state/phase_timing.hpp>

#include "saturating.hpp"

namespace zv::session_state {

namespace {

    // Looks the step up without inserting it, so reading a sum adds no empty entry to the
    // document.
    int64_t entry_of(std::map<std::string, int64_t> const& sums, std::string const& step)
    {
        auto it = sums.find(step);
        return it == sums.end() ? 0 : it->second;
    }

    void credit(std::map<std::string, int64_t>& sums, std::string const& step, int64_t delta)
    {
        auto& entry = sums[step];
        entry = saturating_add(entry, delta);
    }

    // Counters never shrink within a conversation; a smaller end figure counts as no growth.
    std::optional<int64_t> delta_of(std::optional<int64_t> start, std::optional<int64_t> end)
    {
        // A missing figure makes the growth unknown, which is kept apart from a growth of 0.
        if (!start || !end)
            return std::nullopt;
        return positive_difference(*end, *start);
    }

}

void accumulate_phase_time(SessionStateDoc& doc, int64_t now)
{
    if (!doc.phase || !doc.phase_started_at)
        return;
    std::string const& step = *doc.phase;
    // A clock that went back gives 0, so a sum does not shrink.
    int64_t const delta = positive_difference(now, *doc.phase_started_at);
    credit(doc.phase_elapsed_ms, step, delta);
    // A known kind decides where the time goes; a missing or unknown one falls back on
    // phase_active_now. Time in "wait_user" enters the elapsed sum alone, and the user's share is
    // worked out when the row closes.
    std::string const kind = doc.phase_kind_now.value_or("");
    if (doc.phase_kind_now && kind == "wait_process")
        credit(doc.phase_wait_process_ms, step, delta);
    else if (doc.phase_kind_now && kind == "wait_user")
        return;
    else if (doc.phase_kind_now && kind == "active")
        credit(doc.phase_active_ms, step, delta);
    else if (doc.phase_active_now)
        credit(doc.phase_active_ms, step, delta);
}

// The first opening fixes the row's start. Coming back to a step later keeps the original
// baseline, so its growth figures run from the first visit.
void open_step_metric_row(SessionStateDoc& doc, std::string const& step, int64_t now)
{
    if (doc.step_metrics.contains(step))
        return;
    StepMetricRow row;
    row.step = step;
    row.opened_at = now;
    if (doc.usage) {
        auto const& usage = *doc.usage;
        row.context_tokens_start = usage.context_tokens;
        row.tok_in_start = usage.tok_in;
        row.tok_out_start = usage.tok_out;
        row.tok_cr_start = usage.tok_cr;
        row.tok_cw_start = usage.tok_cw;
        row.cost_usd_start = usage.cost_usd;
        row.rounds_start = usage.rounds;
    }
    doc.step_metrics.emplace(step, std::move(row));
}

void close_step_metric_row(SessionStateDoc& doc, std::string const& step, int64_t now)
{
    int64_t const elapsed = entry_of(doc.phase_elapsed_ms, step);
    int64_t const active = entry_of(doc.phase_active_ms, step);
    int64_t const waiting = entry_of(doc.phase_wait_process_ms, step);
    // What is neither active nor spent on a process counts as waiting for the user: 100 elapsed,
    // 60 active and 25 on a process leave 15. The result stops at 0 if the parts exceed the total.
    int64_t const user_wait = positive_difference(saturating_sub(elapsed, active), waiting);

    auto it = doc.step_metrics.find(step);
    // A step that was never opened still gets a row, opened and closed at the same moment. It has
    // no start figures, so its growth stays unknown.
    if (it == doc.step_metrics.end()) {
        StepMetricRow fresh;
        fresh.step = step;
        fresh.opened_at = now;
        it = doc.step_metrics.emplace(step, std::move(fresh)).first;
    }
    StepMetricRow& row = it->second;
    row.closed_at = now;
    // The sums cover all visits to the step, so closing it again replaces the earlier figures with
    // larger or equal totals.
    row.duration_ms = elapsed;
    row.active_ms = active;
    row.wait_process_ms = waiting;
    row.wait_user_ms = user_wait;

    // Without usage, the end figures of an earlier closing are cleared, so that they do not pass
    // for current ones.
    if (!doc.usage) {
        row.context_tokens_end = row.tok_in_end = row.tok_out_end = row.tok_cr_end = row.tok_cw_end = row.rounds_end
            = std::nullopt;
        row.cost_usd_end = std::nullopt;
        row.tok_in_delta = row.tok_out_delta = row.tok_cr_delta = row.tok_cw_delta = row.rounds_delta = std::nullopt;
        row.cost_usd_delta = std::nullopt;
        return;
    }
    auto const& usage = *doc.usage;
    row.context_tokens_end = usage.context_tokens;
    row.tok_in_end = usage.tok_in;
    row.tok_out_end = usage.tok_out;
    row.tok_cr_end = usage.tok_cr;
    row.tok_cw_end = usage.tok_cw;
    row.cost_usd_end = usage.cost_usd;
    row.rounds_end = usage.rounds;
    row.tok_in_delta = delta_of(row.tok_in_start, row.tok_in_end);
    row.tok_out_delta = delta_of(row.tok_out_start, row.tok_out_end);
    row.tok_cr_delta = delta_of(row.tok_cr_start, row.tok_cr_end);
    row.tok_cw_delta = delta_of(row.tok_cw_start, row.tok_cw_end);
    row.rounds_delta = delta_of(row.rounds_start, row.rounds_end);
    // The cost is a plain difference with no floor at 0, unlike the token counters.
    if (row.cost_usd_start)
        row.cost_usd_delta = usage.cost_usd - *row.cost_usd_start;
    else
        row.cost_usd_delta = std::nullopt;
}

} // namespace zv::session_state
