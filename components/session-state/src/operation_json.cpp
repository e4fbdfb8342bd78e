/*
 * Reads and writes the two operation variants, UpdateOp and HandoverPlanOp, as JSON. Both codecs
 * hand the work to the shared tagged_op functions and supply a table that gives each alternative's
 * word, its field names and one flag per field.
 */
#include <session_state/records_json.hpp>

#include "tagged_op_json.hpp"

#include <array>
#include <fmt/format.h>

namespace zv::json {

using session_state::UpdateOp;
namespace tagged_op = session_state::tagged_op;

namespace {

    // The array takes its length from the variant, so a surplus row does not compile, while a
    // forgotten one would leave an empty row at the end.
    std::array<tagged_op::VariantShape, std::variant_size_v<UpdateOp>> const& shapes()
    {
        // Built on the first call and kept until the program ends, so the returned reference stays
        // valid, and the language makes that first call safe between threads. The flags follow the
        // order of the names: in "mark_todo_done" the true one belongs to "done".
        static std::array<tagged_op::VariantShape, std::variant_size_v<UpdateOp>> const table { {
            { "set_field", { "field", "value" }, { true, true } },
            { "add_commit", { "hash", "subject" }, { true, true } },
            { "add_todo", { "text" }, { true } },
            { "mark_todo_done", { "index", "text", "done" }, { false, false, true } },
            { "remove_todo", { "index", "text" }, { false, false } },
            { "add_reference", { "path", "note" }, { true, true } },
            { "remove_reference", { "index" }, { true } },
            { "add_note", { "text" }, { true } },
            { "remove_note", { "index", "note", "text" }, { false, false, false } },
            { "gate_open", { "label", "kind" }, { true, false } },
            { "gate_close", { "choice" }, { true } },
            { "set_usage", { "tok_in", "tok_out", "tok_cr", "tok_cw", "context_tokens", "cost_usd", "rounds" },
                { true, true, false, false, false, false, false } },
            { "add_usage_round",
                { "request_id", "model", "tok_in", "tok_out", "tok_cr", "tok_cw", "context_tokens", "cost_usd",
                    "duration_ms" },
                { true, true, true, true, false, false, false, false, false } },
        } };
        return table;
    }

}

Result<UpdateOp> Codec<UpdateOp>::read(Source& src) { return tagged_op::read<UpdateOp>(src, "UpdateOp", shapes()); }

void Codec<UpdateOp>::write(Writer& w, UpdateOp const& op) { tagged_op::write(w, op, shapes()); }

} // namespace zv::json

namespace zv::json {

using session_state::HandoverPlanOp;

namespace {

    std::array<tagged_op::VariantShape, std::variant_size_v<HandoverPlanOp>> const& plan_shapes()
    {
        // These words are part of the JSON format, so renaming one changes which operations can be
        // read.
        static std::array<tagged_op::VariantShape, std::variant_size_v<HandoverPlanOp>> const table { {
            { "initialize", { "context", "completed", "remaining" }, { true, true, true } },
            { "update_section", { "section", "value", "expected_revision" }, { true, true, true } },
            { "validate", { "expected_revision" }, { true } },
        } };
        return table;
    }

}

Result<HandoverPlanOp> Codec<HandoverPlanOp>::read(Source& src)
{
    return tagged_op::read<HandoverPlanOp>(src, "HandoverPlanOp", plan_shapes());
}

void Codec<HandoverPlanOp>::write(Writer& w, HandoverPlanOp const& op) { tagged_op::write(w, op, plan_shapes()); }

} // namespace zv::json
