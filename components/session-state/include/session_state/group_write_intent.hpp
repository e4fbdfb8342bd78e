#pragma once
// The intent record of a write that spans several documents (a handover copy or its
// cancellation): written before the first document, removed after the last step, and finished by
// the next writer when a killed one left it, so a group never stays half written.
#include <session_state/store.hpp>

#include <core/error.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zv::session_state {

struct GroupWriteIntent {
    // Written in order, each whole.
    std::vector<SessionStateWrite> writes;
    // Documents removed after the writes.
    std::vector<std::string> removed_docs;
    // The handover plan removed last.
    std::optional<std::string> removed_plan;
    // When the intent was written (set on writing): a document stored later is not undone.
    std::string recorded_at;
};

Result<void> record_group_write_intent(SessionStateStore const& store, GroupWriteIntent const& intent);
void clear_group_write_intent(SessionStateStore const& store);

bool has_pending_group_write(SessionStateStore const& store);
// Carries out a recorded intent and clears it; the caller holds the store's and the plans' locks.
// True when there was one.
bool finish_pending_group_write(SessionStateStore const& store);

} // namespace zv::session_state
