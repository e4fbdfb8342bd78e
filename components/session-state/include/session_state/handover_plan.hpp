#pragma once
// The handover plans of conversation groups: one file per plan beside the documents, the plan id
// found from a conversation's group, and the three operations the agent sends.
#include <session_state/handover_plan_doc.hpp>
#include <session_state/store.hpp>

#include <core/error.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zv::session_state {

struct PlanInitialize {
    std::string context;
    std::string completed;
    std::string remaining;
};
struct PlanUpdateSection {
    std::string section;
    std::string value;
    uint64_t expected_revision { 0 };
};
struct PlanValidate {
    uint64_t expected_revision { 0 };
};

// The `op` argument of handover_plan_update, alternatives in the order of the tags.
using HandoverPlanOp = std::variant<PlanInitialize, PlanUpdateSection, PlanValidate>;

// "handover_plan__<key>.json", the key of the session-state documents; a plan under the old key
// is still read (and moved on its next write) when it names this id.
std::string handover_plan_file_name(std::string_view plan_id);

Result<std::filesystem::path> handover_plan_path(SessionStateStore const& store, std::string_view plan_id);
// None for a missing, unreadable or incomplete file.
std::optional<HandoverPlanDoc> load_handover_plan(SessionStateStore const& store, std::string_view plan_id);
// Writes the plan to the file of its own id.
Result<void> save_handover_plan(SessionStateStore const& store, HandoverPlanDoc const& plan);
// A missing file counts as removed.
Result<void> remove_handover_plan(SessionStateStore const& store, std::string_view plan_id);

struct ResolvedPlan {
    std::string plan_id;
    std::optional<HandoverPlanDoc> plan;
};

// The plan of a conversation's group (the id already trimmed), or the refusal text.
std::expected<ResolvedPlan, std::string> resolve_handover_plan(
    SessionStateStore const& store, std::string const& conv_id);

// The plan of one handover being cancelled, or none.
std::optional<ResolvedPlan> find_handover_plan_for_cancel(
    SessionStateStore const& store, std::string const& source_id, std::string const& target_id);

struct PlanOpOutcome {
    bool is_error { false };
    std::string content;
    std::optional<HandoverPlanDoc> plan;
    // The plan changed and must be written.
    bool changed { false };
};

// One operation on the resolved plan, by `conv_id` (trimmed), at `time_text`; writes nothing.
PlanOpOutcome apply_handover_plan_op(
    ResolvedPlan const& resolved, HandoverPlanOp const& op, std::string const& conv_id, std::string const& time_text);

} // namespace zv::session_state
