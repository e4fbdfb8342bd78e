#include <timing/commands.hpp>
#include <timing/cpu_snapshot.hpp>
#include <timing/span_records.hpp>
#include <timing/span_store.hpp>

#include <cmath>

namespace zv::timing {

namespace {

    // A day: a longer span is a broken clock on the page, not a measure.
    constexpr double k_max_span_ms = 86'400'000;

    Result<void> check_duration(shell::CommandCall const& call, PersistSpanArgs const& span)
    {
        if (std::isfinite(span.dur_ms) && span.dur_ms >= 0 && span.dur_ms <= k_max_span_ms)
            return {};
        return std::unexpected(call.wrap("args", "dur_ms must be between 0 and 86400000 (ms)"));
    }

} // namespace

void bind_commands(shell::CommandBinder& b)
{
    // The answer does not wait for the worker: a span is offered and the call returns.
    b.blocking(
        "timing_persist_span", "timing_persist_span join error: {}", [](shell::CommandCall& call) -> Result<void> {
            auto span = TRY(call.arg<PersistSpanArgs>("args"));
            TRY(check_duration(call, span));
            persist_js_spans(span);
            return {};
        });
    b.blocking(
        "timing_persist_spans", "timing_persist_spans join error: {}", [](shell::CommandCall& call) -> Result<void> {
            auto batch = TRY(call.arg<PersistSpansArgs>("args"));
            auto spans = spans_to_store(batch);
            for (auto const& span : spans)
                TRY(check_duration(call, span));
            for (auto const& span : spans)
                persist_js_spans(span);
            return {};
        });
    b.blocking("timing_flush_spans", "timing_flush_spans join error: {}",
        [](shell::CommandCall&) -> Result<void> { return flush_spans(get_timing_store().get()); });
    b.sync("timing_process_cpu_snapshot", [](shell::CommandCall&) -> Result<ProcessCpu> { return process_cpu_snapshot(); });
    // Null when the shell does not know the web view's process (the headless host's page runs elsewhere).
    // The calling window's own web process: a chat window measures itself, not the main one.
    b.sync("timing_webview_cpu_snapshot", [](shell::CommandCall& call) -> Result<std::optional<WebviewProcessReading>> {
        return webview_cpu_snapshot(call.window_label());
    });
}

} // namespace zv::timing
