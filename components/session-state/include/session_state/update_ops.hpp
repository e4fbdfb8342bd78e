#pragma once
// What each update operation does to a document, and the texts the agent reads back.
#include <session_state/clock.hpp>
#include <session_state/phase.hpp>
#include <session_state/session_state_doc.hpp>
#include <session_state/update_op.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zv::session_state {

inline constexpr std::size_t k_max_usage_rounds = 400;

// Applies one operation in place; never touches `updated_at`.
OpResult apply_update_op(SessionStateDoc& doc, UpdateOp const& op, Clock const& clock);

// Designates one to-do or note by position or by its text; `label` is "todo" or "note".
std::expected<std::size_t, std::string> resolve_list_item(std::string const& label, std::optional<uint64_t> index,
    std::optional<std::string> const& match, std::vector<std::string> const& items);

// One document to write, with the version to put back if a later write of its group fails.
struct SessionStateWrite {
    SessionStateDoc doc;
    std::optional<SessionStateDoc> previous;
    std::optional<std::string> conv_id;
};

// The write list of one update: the working document first, then, when a done title is set on a
// grouped conversation, every other stored member of the group marked as finished.
std::vector<SessionStateWrite> apply_terminal_marking(std::optional<SessionStateDoc> const& previous,
    SessionStateDoc const& working, std::vector<SessionStateDoc> const& stored,
    std::optional<std::string> const& done_title, std::string const& time_text, Clock const& clock);

} // namespace zv::session_state
