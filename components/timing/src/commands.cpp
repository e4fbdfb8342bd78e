#include <timing/commands.hpp>
#include <timing/span_records.hpp>

namespace zv::timing {

void bind_commands(shell::CommandBinder& b)
{
    // The spans are read (a bad one refuses its whole batch); storing them comes with the span
    // store, and until then the page keeps its fallback for a command without body.
    b.async("timing_persist_span", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<PersistSpanArgs>("args"));
        return make_error("Command timing_persist_span not found");
    });
    b.async("timing_persist_spans", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<PersistSpansArgs>("args"));
        return make_error("Command timing_persist_spans not found");
    });
}

} // namespace zv::timing
