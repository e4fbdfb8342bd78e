/*
 * Each edit is a plain value type, and the variant at the end holds exactly one of them at a time.
 * apply_update_op takes that value to change a document in place, and save_session_state_edit
 * takes the same value so that the store can log the edit instead of rewriting the document.
 */
#pragma once
// One change of a session-state document, as the `op` argument of session_state_update.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zv::session_state {

struct SetField {
    std::string field;
    std::optional<std::string> value;
};
struct AddCommit {
    std::string hash;
    std::string subject;
};
struct AddTodo {
    std::string text;
};
// An absent done stays distinct from an explicit false; index and text are the two ways
// resolve_list_item designates an entry.
struct MarkTodoDone {
    std::optional<uint64_t> index;
    std::optional<std::string> text;
    std::optional<bool> done;
};
struct RemoveTodo {
    std::optional<uint64_t> index;
    std::optional<std::string> text;
};
struct AddReference {
    std::string path;
    std::optional<std::string> note;
};
// Unlike a to-do or a note, a reference is designated by position only.
struct RemoveReference {
    uint64_t index { 0 };
};
struct AddNote {
    std::string text;
};
struct RemoveNote {
    std::optional<uint64_t> index;
    std::optional<std::string> note;
    std::optional<std::string> text;
};
struct GateOpen {
    std::string label;
    std::optional<std::string> kind;
};
struct GateClose {
    std::optional<std::string> choice;
};
struct SetUsage {
    int64_t tok_in { 0 };
    int64_t tok_out { 0 };
    int64_t tok_cr { 0 };
    int64_t tok_cw { 0 };
    int64_t context_tokens { 0 };
    double cost_usd { 0.0 };
    int64_t rounds { 0 };
};
// Carries the counters of SetUsage for a single round, hence no rounds field.
struct AddUsageRound {
    std::optional<std::string> request_id;
    std::optional<std::string> model;
    int64_t tok_in { 0 };
    int64_t tok_out { 0 };
    int64_t tok_cr { 0 };
    int64_t tok_cw { 0 };
    int64_t context_tokens { 0 };
    double cost_usd { 0.0 };
    std::optional<int64_t> duration_ms;
};

// Alternatives in the order of the operation tags.
using UpdateOp = std::variant<SetField, AddCommit, AddTodo, MarkTodoDone, RemoveTodo, AddReference, RemoveReference,
    AddNote, RemoveNote, GateOpen, GateClose, SetUsage, AddUsageRound>;

} // namespace zv::session_state
