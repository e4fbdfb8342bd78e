/*
 * Maps the session-state and handover-plan structs to JSON through one table per struct, plus a
 * text mapping for one enum and two hand-declared codecs for the operation variants. The document
 * table refers to lists of the smaller records, so reading or writing a whole document passes
 * through the tables above it. Keys come from member names and are listed in stored order, so
 * renaming or moving an entry alters the written form and not just the C++ side. Members listed as
 * defaulted may be absent from the input, while plain fields are expected to be there.
 */
#pragma once
// Field tables of the session-state records, in stored order; each key is its member's name.
#include <session_state/chrono.hpp>
#include <session_state/handover_plan.hpp>
#include <session_state/handover_plan_doc.hpp>
#include <session_state/records.hpp>
#include <session_state/session_state_doc.hpp>
#include <session_state/update_op.hpp>

#include <core/json/codec.hpp>

namespace zv::session_state {

// A gate given only a label and opened_at reads as still open, because answered_at stays none.
ZV_JSON_RECORD(GateRecord, ZV_JSON_FIELD(label), ZV_JSON_DEFAULTED(kind), ZV_JSON_FIELD(opened_at),
    ZV_JSON_DEFAULTED(answered_at), ZV_JSON_DEFAULTED(choice));

ZV_JSON_RECORD(TodoItem, ZV_JSON_FIELD(text), ZV_JSON_FIELD(done));

ZV_JSON_RECORD(CommitNote, ZV_JSON_FIELD(hash), ZV_JSON_FIELD(subject));

ZV_JSON_RECORD(ReferenceNote, ZV_JSON_FIELD(path), ZV_JSON_DEFAULTED(note));

// With every member defaulted, an empty object reads as zero totals and an empty updated_at.
ZV_JSON_RECORD(UsageSnapshot, ZV_JSON_DEFAULTED(tok_in), ZV_JSON_DEFAULTED(tok_out), ZV_JSON_DEFAULTED(tok_cr),
    ZV_JSON_DEFAULTED(tok_cw), ZV_JSON_DEFAULTED(context_tokens), ZV_JSON_DEFAULTED(cost_usd),
    ZV_JSON_DEFAULTED(rounds), ZV_JSON_DEFAULTED(updated_at));

// The optionals request_id, model and duration_ms stay none when absent, so an unreported duration
// remains distinct from one of 0 ms.
ZV_JSON_RECORD(UsageRoundRecord, ZV_JSON_DEFAULTED(ts_ms), ZV_JSON_DEFAULTED(request_id), ZV_JSON_DEFAULTED(model),
    ZV_JSON_DEFAULTED(tok_in), ZV_JSON_DEFAULTED(tok_out), ZV_JSON_DEFAULTED(tok_cr), ZV_JSON_DEFAULTED(tok_cw),
    ZV_JSON_DEFAULTED(context_tokens), ZV_JSON_DEFAULTED(cost_usd), ZV_JSON_DEFAULTED(duration_ms));

// Only the step label and its opening time are plain fields. Six figures come as start, end and
// delta; context_tokens has just a start and an end. These are optionals, so a figure that was not
// recorded differs from a zero.
ZV_JSON_RECORD(StepMetricRow, ZV_JSON_FIELD(step), ZV_JSON_FIELD(opened_at), ZV_JSON_DEFAULTED(closed_at),
    ZV_JSON_DEFAULTED(duration_ms), ZV_JSON_DEFAULTED(active_ms), ZV_JSON_DEFAULTED(wait_user_ms),
    ZV_JSON_DEFAULTED(wait_process_ms), ZV_JSON_DEFAULTED(context_tokens_start), ZV_JSON_DEFAULTED(context_tokens_end),
    ZV_JSON_DEFAULTED(tok_in_start), ZV_JSON_DEFAULTED(tok_in_end), ZV_JSON_DEFAULTED(tok_in_delta),
    ZV_JSON_DEFAULTED(tok_out_start), ZV_JSON_DEFAULTED(tok_out_end), ZV_JSON_DEFAULTED(tok_out_delta),
    ZV_JSON_DEFAULTED(tok_cr_start), ZV_JSON_DEFAULTED(tok_cr_end), ZV_JSON_DEFAULTED(tok_cr_delta),
    ZV_JSON_DEFAULTED(tok_cw_start), ZV_JSON_DEFAULTED(tok_cw_end), ZV_JSON_DEFAULTED(tok_cw_delta),
    ZV_JSON_DEFAULTED(cost_usd_start), ZV_JSON_DEFAULTED(cost_usd_end), ZV_JSON_DEFAULTED(cost_usd_delta),
    ZV_JSON_DEFAULTED(rounds_start), ZV_JSON_DEFAULTED(rounds_end), ZV_JSON_DEFAULTED(rounds_delta));

// No member is defaulted here, so each record has to be complete, although the document may omit
// the whole list.
ZV_JSON_RECORD(HeavyToolResultMeta, ZV_JSON_FIELD(timestamp_ms), ZV_JSON_FIELD(timestamp), ZV_JSON_FIELD(tool),
    ZV_JSON_FIELD(chars), ZV_JSON_FIELD(approx_tokens), ZV_JSON_FIELD(bypassed), ZV_JSON_FIELD(result_path),
    ZV_JSON_FIELD(input_preview), ZV_JSON_FIELD(result_preview));

// Four identity and stamp keys are plain and the other 30 are defaulted, which together make the
// 34 keys of the stored form. A new member needs an entry here, or it is neither saved nor read
// back.
ZV_JSON_RECORD(SessionStateDoc, ZV_JSON_FIELD(schema_version), ZV_JSON_FIELD(conv_id), ZV_JSON_FIELD(created_at),
    ZV_JSON_FIELD(updated_at), ZV_JSON_DEFAULTED(sujet), ZV_JSON_DEFAULTED(bug), ZV_JSON_DEFAULTED(fix),
    ZV_JSON_DEFAULTED(nom), ZV_JSON_DEFAULTED(phase), ZV_JSON_DEFAULTED(phase_started_at),
    ZV_JSON_DEFAULTED(phase_elapsed_ms), ZV_JSON_DEFAULTED(phase_active_ms), ZV_JSON_DEFAULTED(phase_active_now),
    ZV_JSON_DEFAULTED(phase_kind_now), ZV_JSON_DEFAULTED(phase_wait_process_ms), ZV_JSON_DEFAULTED(chrono_started_at),
    ZV_JSON_DEFAULTED(done_title), ZV_JSON_DEFAULTED(id8), ZV_JSON_DEFAULTED(ke_fix_mode),
    ZV_JSON_DEFAULTED(convgroup_id), ZV_JSON_DEFAULTED(convgroup_title), ZV_JSON_DEFAULTED(convgroup_page),
    ZV_JSON_DEFAULTED(convgroup_next_page), ZV_JSON_DEFAULTED(convgroup_members),
    ZV_JSON_DEFAULTED(convgroup_participants), ZV_JSON_DEFAULTED(gates), ZV_JSON_DEFAULTED(usage),
    ZV_JSON_DEFAULTED(usage_rounds), ZV_JSON_DEFAULTED(heavy_tool_results), ZV_JSON_DEFAULTED(step_metrics),
    ZV_JSON_DEFAULTED(commits), ZV_JSON_DEFAULTED(todo), ZV_JSON_DEFAULTED(references), ZV_JSON_DEFAULTED(notes));

ZV_JSON_RECORD(HandoverPlanSections, ZV_JSON_FIELD(context), ZV_JSON_FIELD(completed), ZV_JSON_FIELD(remaining));

ZV_JSON_RECORD(
    HandoverPlanValidation, ZV_JSON_FIELD(revision), ZV_JSON_FIELD(source_conv_id), ZV_JSON_FIELD(validated_at));

// Unlike the optionals of GateRecord, validation is listed as a plain field although the struct
// holds it as an optional.
ZV_JSON_RECORD(HandoverPlanDoc, ZV_JSON_FIELD(schema_version), ZV_JSON_FIELD(plan_id), ZV_JSON_FIELD(revision),
    ZV_JSON_FIELD(sections), ZV_JSON_FIELD(validation), ZV_JSON_FIELD(created_at), ZV_JSON_FIELD(updated_at));

// ---- the `op` argument of session_state_update ----

ZV_JSON_RECORD(SetField, ZV_JSON_FIELD(field), ZV_JSON_FIELD(value));
ZV_JSON_RECORD(AddCommit, ZV_JSON_FIELD(hash), ZV_JSON_FIELD(subject));
ZV_JSON_RECORD(AddTodo, ZV_JSON_FIELD(text));
// Both selectors are defaulted, so the table cannot demand that one of them is given; that check
// belongs to the code applying the operation.
ZV_JSON_RECORD(MarkTodoDone, ZV_JSON_DEFAULTED(index), ZV_JSON_DEFAULTED(text), ZV_JSON_FIELD(done));
ZV_JSON_RECORD(RemoveTodo, ZV_JSON_DEFAULTED(index), ZV_JSON_DEFAULTED(text));
ZV_JSON_RECORD(AddReference, ZV_JSON_FIELD(path), ZV_JSON_FIELD(note));
ZV_JSON_RECORD(RemoveReference, ZV_JSON_FIELD(index));
ZV_JSON_RECORD(AddNote, ZV_JSON_FIELD(text));
// Three defaulted selectors: even a record with none of them gets past the table.
ZV_JSON_RECORD(RemoveNote, ZV_JSON_DEFAULTED(index), ZV_JSON_DEFAULTED(note), ZV_JSON_DEFAULTED(text));
ZV_JSON_RECORD(GateOpen, ZV_JSON_FIELD(label), ZV_JSON_DEFAULTED(kind));
ZV_JSON_RECORD(GateClose, ZV_JSON_FIELD(choice));
// Carries no updated_at, unlike UsageSnapshot, so the stamp has to come from whoever applies the
// operation.
ZV_JSON_RECORD(SetUsage, ZV_JSON_FIELD(tok_in), ZV_JSON_FIELD(tok_out), ZV_JSON_DEFAULTED(tok_cr),
    ZV_JSON_DEFAULTED(tok_cw), ZV_JSON_DEFAULTED(context_tokens), ZV_JSON_DEFAULTED(cost_usd),
    ZV_JSON_DEFAULTED(rounds));
ZV_JSON_RECORD(AddUsageRound, ZV_JSON_FIELD(request_id), ZV_JSON_FIELD(model), ZV_JSON_FIELD(tok_in),
    ZV_JSON_FIELD(tok_out), ZV_JSON_DEFAULTED(tok_cr), ZV_JSON_DEFAULTED(tok_cw), ZV_JSON_DEFAULTED(context_tokens),
    ZV_JSON_DEFAULTED(cost_usd), ZV_JSON_DEFAULTED(duration_ms));

// ---- the `op` argument of handover_plan_update ----

ZV_JSON_RECORD_NAMED(
    PlanInitialize, "Initialize", ZV_JSON_FIELD(context), ZV_JSON_FIELD(completed), ZV_JSON_FIELD(remaining));
// The revision is a plain field despite the struct's initial 0, so a caller states which revision
// it expects instead of falling back to 0.
ZV_JSON_RECORD_NAMED(
    PlanUpdateSection, "UpdateSection", ZV_JSON_FIELD(section), ZV_JSON_FIELD(value), ZV_JSON_FIELD(expected_revision));
ZV_JSON_RECORD_NAMED(PlanValidate, "Validate", ZV_JSON_FIELD(expected_revision));

// Found by argument-dependent lookup through the enum inside the Tag, so it has to stay in the
// namespace of ChronoMode.
inline auto json_enum(json::Tag<ChronoMode>)
{
    return json::enumeration<ChronoMode>(
        { { "rearm", ChronoMode::Rearm }, { "flush", ChronoMode::Flush }, { "stop", ChronoMode::Stop } });
}

} // namespace zv::session_state

namespace zv::json {

// The `op` record: an object tagged by "operation", or the array form [tag, fields...].
template<> struct Codec<session_state::UpdateOp> {
    static std::string expected() { return "internally tagged enum UpdateOp"; }
    static Result<session_state::UpdateOp> read(Source& src);
    static void write(Writer& w, session_state::UpdateOp const& op);
};

// HandoverPlanOp is an alias, so this specializes Codec for that exact std::variant type. It must
// be visible before the first use of the codec for that type.
template<> struct Codec<session_state::HandoverPlanOp> {
    static std::string expected() { return "internally tagged enum HandoverPlanOp"; }
    static Result<session_state::HandoverPlanOp> read(Source& src);
    static void write(Writer& w, session_state::HandoverPlanOp const& op);
};

} // namespace zv::json
