#pragma once
// A document's recent edits, appended beside it until the next whole write: an edit then costs
// what it changes, not the document's size. The file "<document>.edits" starts with the mark of
// the document version it follows; each further line is one edit and the moment it was made.
#include <session_state/clock.hpp>
#include <session_state/session_state_doc.hpp>
#include <session_state/update_op.hpp>

#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace zv::session_state::edit_log {

std::filesystem::path path_beside(std::filesystem::path const& document);

// One version of a document's file: a rename keeps it, a new write never has it again (a new
// inode with the same size and the same modification time to the nanosecond).
struct BaseMark {
    uint64_t device { 0 };
    uint64_t inode { 0 };
    int64_t size { 0 };
    int64_t modified_ns { 0 };
    bool operator==(BaseMark const&) const = default;
};
std::optional<BaseMark> mark_of(std::filesystem::path const& document);

// Applies to `doc` the edits of `log_text` when it follows `base`; a line that does not read
// whole (a torn tail) ends the replay. Gives the number of edits applied.
size_t replay(SessionStateDoc& doc, std::string_view log_text, BaseMark const& base);

// The document as its edits leave it: apply and the moment stamped in `updated_at`, as a live
// edit does.
Result<std::string> apply_edit(SessionStateDoc& doc, UpdateOp const& op, int64_t now_ms);

// Appends one edit, flushed before it returns; a log that follows another version starts
// again. A failed write is cut back, so a refused edit leaves nothing. Gives the log's size.
Result<int64_t> append(std::filesystem::path const& log, BaseMark const& base, UpdateOp const& op, int64_t now_ms);

} // namespace zv::session_state::edit_log
