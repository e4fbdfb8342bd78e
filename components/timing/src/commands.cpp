#include <timing/commands.hpp>
#include <timing/span_records.hpp>
#include <timing/span_store.hpp>

namespace zv::timing {

void bind_commands(shell::CommandBinder& b)
{
    // The answer does not wait for the worker: a span is offered and the call returns.
    b.blocking(
        "timing_persist_span", "timing_persist_span join error: {}", [](shell::CommandCall& call) -> Result<void> {
            auto span = TRY(call.arg<PersistSpanArgs>("args"));
            persist_js_spans(span);
            return {};
        });
    b.blocking(
        "timing_persist_spans", "timing_persist_spans join error: {}", [](shell::CommandCall& call) -> Result<void> {
            auto batch = TRY(call.arg<PersistSpansArgs>("args"));
            for (auto const& span : spans_to_store(batch))
                persist_js_spans(span);
            return {};
        });
    b.blocking("timing_flush_spans", "timing_flush_spans join error: {}",
        [](shell::CommandCall&) -> Result<void> { return flush_spans(get_timing_store().get()); });
}

} // namespace zv::timing
