#pragma once
// Field tables of the session-state records: key, member and presence, in stored order.
#include <session_state/chrono.hpp>
#include <session_state/handover_plan.hpp>
#include <session_state/handover_plan_doc.hpp>
#include <session_state/records.hpp>
#include <session_state/session_state_doc.hpp>
#include <session_state/update_op.hpp>

#include <core/json/codec.hpp>

namespace zv::session_state {

inline auto json_record(json::Tag<GateRecord>)
{
    using namespace json;
    using R = GateRecord;
    return record<R>("GateRecord", field("label", &R::label), defaulted("kind", &R::kind),
        field("opened_at", &R::opened_at), defaulted("answered_at", &R::answered_at), defaulted("choice", &R::choice));
}

inline auto json_record(json::Tag<TodoItem>)
{
    using namespace json;
    return record<TodoItem>("TodoItem", field("text", &TodoItem::text), field("done", &TodoItem::done));
}

inline auto json_record(json::Tag<CommitNote>)
{
    using namespace json;
    return record<CommitNote>("CommitNote", field("hash", &CommitNote::hash), field("subject", &CommitNote::subject));
}

inline auto json_record(json::Tag<ReferenceNote>)
{
    using namespace json;
    return record<ReferenceNote>(
        "ReferenceNote", field("path", &ReferenceNote::path), defaulted("note", &ReferenceNote::note));
}

inline auto json_record(json::Tag<UsageSnapshot>)
{
    using namespace json;
    using R = UsageSnapshot;
    return record<R>("UsageSnapshot", defaulted("tok_in", &R::tok_in), defaulted("tok_out", &R::tok_out),
        defaulted("tok_cr", &R::tok_cr), defaulted("tok_cw", &R::tok_cw),
        defaulted("context_tokens", &R::context_tokens), defaulted("cost_usd", &R::cost_usd),
        defaulted("rounds", &R::rounds), defaulted("updated_at", &R::updated_at));
}

inline auto json_record(json::Tag<UsageRoundRecord>)
{
    using namespace json;
    using R = UsageRoundRecord;
    return record<R>("UsageRoundRecord", defaulted("ts_ms", &R::ts_ms), defaulted("request_id", &R::request_id),
        defaulted("model", &R::model), defaulted("tok_in", &R::tok_in), defaulted("tok_out", &R::tok_out),
        defaulted("tok_cr", &R::tok_cr), defaulted("tok_cw", &R::tok_cw),
        defaulted("context_tokens", &R::context_tokens), defaulted("cost_usd", &R::cost_usd),
        defaulted("duration_ms", &R::duration_ms));
}

inline auto json_record(json::Tag<StepMetricRow>)
{
    using namespace json;
    using R = StepMetricRow;
    return record<R>("StepMetricRow", field("step", &R::step), field("opened_at", &R::opened_at),
        defaulted("closed_at", &R::closed_at), defaulted("duration_ms", &R::duration_ms),
        defaulted("active_ms", &R::active_ms), defaulted("wait_user_ms", &R::wait_user_ms),
        defaulted("wait_process_ms", &R::wait_process_ms), defaulted("context_tokens_start", &R::context_tokens_start),
        defaulted("context_tokens_end", &R::context_tokens_end), defaulted("tok_in_start", &R::tok_in_start),
        defaulted("tok_in_end", &R::tok_in_end), defaulted("tok_in_delta", &R::tok_in_delta),
        defaulted("tok_out_start", &R::tok_out_start), defaulted("tok_out_end", &R::tok_out_end),
        defaulted("tok_out_delta", &R::tok_out_delta), defaulted("tok_cr_start", &R::tok_cr_start),
        defaulted("tok_cr_end", &R::tok_cr_end), defaulted("tok_cr_delta", &R::tok_cr_delta),
        defaulted("tok_cw_start", &R::tok_cw_start), defaulted("tok_cw_end", &R::tok_cw_end),
        defaulted("tok_cw_delta", &R::tok_cw_delta), defaulted("cost_usd_start", &R::cost_usd_start),
        defaulted("cost_usd_end", &R::cost_usd_end), defaulted("cost_usd_delta", &R::cost_usd_delta),
        defaulted("rounds_start", &R::rounds_start), defaulted("rounds_end", &R::rounds_end),
        defaulted("rounds_delta", &R::rounds_delta));
}

inline auto json_record(json::Tag<HeavyToolResultMeta>)
{
    using namespace json;
    using R = HeavyToolResultMeta;
    return record<R>("HeavyToolResultMeta", field("timestamp_ms", &R::timestamp_ms), field("timestamp", &R::timestamp),
        field("tool", &R::tool), field("chars", &R::chars), field("approx_tokens", &R::approx_tokens),
        field("bypassed", &R::bypassed), field("result_path", &R::result_path),
        field("input_preview", &R::input_preview), field("result_preview", &R::result_preview));
}

inline auto json_record(json::Tag<SessionStateDoc>)
{
    using namespace json;
    using D = SessionStateDoc;
    return record<D>("SessionStateDoc", field("schema_version", &D::schema_version), field("conv_id", &D::conv_id),
        field("created_at", &D::created_at), field("updated_at", &D::updated_at), defaulted("sujet", &D::sujet),
        defaulted("bug", &D::bug), defaulted("fix", &D::fix), defaulted("nom", &D::nom), defaulted("phase", &D::phase),
        defaulted("phase_started_at", &D::phase_started_at), defaulted("phase_elapsed_ms", &D::phase_elapsed_ms),
        defaulted("phase_active_ms", &D::phase_active_ms), defaulted("phase_active_now", &D::phase_active_now),
        defaulted("phase_kind_now", &D::phase_kind_now), defaulted("phase_wait_process_ms", &D::phase_wait_process_ms),
        defaulted("chrono_started_at", &D::chrono_started_at), defaulted("done_title", &D::done_title),
        defaulted("id8", &D::id8), defaulted("ke_fix_mode", &D::ke_fix_mode),
        defaulted("convgroup_id", &D::convgroup_id), defaulted("convgroup_title", &D::convgroup_title),
        defaulted("convgroup_page", &D::convgroup_page), defaulted("convgroup_next_page", &D::convgroup_next_page),
        defaulted("convgroup_members", &D::convgroup_members),
        defaulted("convgroup_participants", &D::convgroup_participants), defaulted("gates", &D::gates),
        defaulted("usage", &D::usage), defaulted("usage_rounds", &D::usage_rounds),
        defaulted("heavy_tool_results", &D::heavy_tool_results), defaulted("step_metrics", &D::step_metrics),
        defaulted("commits", &D::commits), defaulted("todo", &D::todo), defaulted("references", &D::references),
        defaulted("notes", &D::notes));
}

inline auto json_record(json::Tag<HandoverPlanSections>)
{
    using namespace json;
    using R = HandoverPlanSections;
    return record<R>("HandoverPlanSections", field("context", &R::context), field("completed", &R::completed),
        field("remaining", &R::remaining));
}

inline auto json_record(json::Tag<HandoverPlanValidation>)
{
    using namespace json;
    using R = HandoverPlanValidation;
    return record<R>("HandoverPlanValidation", field("revision", &R::revision),
        field("source_conv_id", &R::source_conv_id), field("validated_at", &R::validated_at));
}

inline auto json_record(json::Tag<HandoverPlanDoc>)
{
    using namespace json;
    using R = HandoverPlanDoc;
    return record<R>("HandoverPlanDoc", field("schema_version", &R::schema_version), field("plan_id", &R::plan_id),
        field("revision", &R::revision), field("sections", &R::sections), field("validation", &R::validation),
        field("created_at", &R::created_at), field("updated_at", &R::updated_at));
}

// ---- the `op` argument of session_state_update ----

inline auto json_record(json::Tag<SetField>)
{
    using namespace json;
    return record<SetField>("SetField", field("field", &SetField::field), field("value", &SetField::value));
}
inline auto json_record(json::Tag<AddCommit>)
{
    using namespace json;
    return record<AddCommit>("AddCommit", field("hash", &AddCommit::hash), field("subject", &AddCommit::subject));
}
inline auto json_record(json::Tag<AddTodo>)
{
    using namespace json;
    return record<AddTodo>("AddTodo", field("text", &AddTodo::text));
}
inline auto json_record(json::Tag<MarkTodoDone>)
{
    using namespace json;
    using R = MarkTodoDone;
    return record<R>(
        "MarkTodoDone", defaulted("index", &R::index), defaulted("text", &R::text), field("done", &R::done));
}
inline auto json_record(json::Tag<RemoveTodo>)
{
    using namespace json;
    using R = RemoveTodo;
    return record<R>("RemoveTodo", defaulted("index", &R::index), defaulted("text", &R::text));
}
inline auto json_record(json::Tag<AddReference>)
{
    using namespace json;
    using R = AddReference;
    return record<R>("AddReference", field("path", &R::path), field("note", &R::note));
}
inline auto json_record(json::Tag<RemoveReference>)
{
    using namespace json;
    return record<RemoveReference>("RemoveReference", field("index", &RemoveReference::index));
}
inline auto json_record(json::Tag<AddNote>)
{
    using namespace json;
    return record<AddNote>("AddNote", field("text", &AddNote::text));
}
inline auto json_record(json::Tag<RemoveNote>)
{
    using namespace json;
    using R = RemoveNote;
    return record<R>(
        "RemoveNote", defaulted("index", &R::index), defaulted("note", &R::note), defaulted("text", &R::text));
}
inline auto json_record(json::Tag<GateOpen>)
{
    using namespace json;
    return record<GateOpen>("GateOpen", field("label", &GateOpen::label), defaulted("kind", &GateOpen::kind));
}
inline auto json_record(json::Tag<GateClose>)
{
    using namespace json;
    return record<GateClose>("GateClose", field("choice", &GateClose::choice));
}
inline auto json_record(json::Tag<SetUsage>)
{
    using namespace json;
    using R = SetUsage;
    return record<R>("SetUsage", field("tok_in", &R::tok_in), field("tok_out", &R::tok_out),
        defaulted("tok_cr", &R::tok_cr), defaulted("tok_cw", &R::tok_cw),
        defaulted("context_tokens", &R::context_tokens), defaulted("cost_usd", &R::cost_usd),
        defaulted("rounds", &R::rounds));
}
inline auto json_record(json::Tag<AddUsageRound>)
{
    using namespace json;
    using R = AddUsageRound;
    return record<R>("AddUsageRound", field("request_id", &R::request_id), field("model", &R::model),
        field("tok_in", &R::tok_in), field("tok_out", &R::tok_out), defaulted("tok_cr", &R::tok_cr),
        defaulted("tok_cw", &R::tok_cw), defaulted("context_tokens", &R::context_tokens),
        defaulted("cost_usd", &R::cost_usd), defaulted("duration_ms", &R::duration_ms));
}

// ---- the `op` argument of handover_plan_update ----

inline auto json_record(json::Tag<PlanInitialize>)
{
    using namespace json;
    using R = PlanInitialize;
    return record<R>("Initialize", field("context", &R::context), field("completed", &R::completed),
        field("remaining", &R::remaining));
}
inline auto json_record(json::Tag<PlanUpdateSection>)
{
    using namespace json;
    using R = PlanUpdateSection;
    return record<R>("UpdateSection", field("section", &R::section), field("value", &R::value),
        field("expected_revision", &R::expected_revision));
}
inline auto json_record(json::Tag<PlanValidate>)
{
    using namespace json;
    return record<PlanValidate>("Validate", field("expected_revision", &PlanValidate::expected_revision));
}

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

template<> struct Codec<session_state::HandoverPlanOp> {
    static std::string expected() { return "internally tagged enum HandoverPlanOp"; }
    static Result<session_state::HandoverPlanOp> read(Source& src);
    static void write(Writer& w, session_state::HandoverPlanOp const& op);
};

} // namespace zv::json
