#pragma once
// Conversation groups: the rules a handover copy and its cancellation share for chains,
// participants and the other members' documents.
#include <session_state/session_state_doc.hpp>
#include <session_state/update_ops.hpp>

#include <unordered_set>
#include <string>
#include <vector>

namespace zv::session_state {

// The target is exactly the handover continuation of the source (a replay of the copy).
bool handover_already_copied(SessionStateDoc const& source, SessionStateDoc const& target, std::string const& source_id,
    std::string const& target_id);

// Anything beyond identity and time stamps.
bool session_state_has_content(SessionStateDoc const& doc);

// Appends the trimmed text unless it is empty or already listed.
void push_unique_trimmed(std::vector<std::string>& list, std::string const& text);

std::vector<std::string> merge_convgroup_members(std::vector<std::string> const& source_members,
    std::vector<std::string> const& target_members, std::string const& source_id, std::string const& target_id);

// Copies of the documents of one group, in listing order.
std::vector<SessionStateDoc> collect_convgroup_docs(
    std::vector<SessionStateDoc> const& all, std::string const& group_id);

std::vector<std::string> collect_convgroup_participants(SessionStateDoc const& source,
    std::vector<SessionStateDoc> const& group_docs, SessionStateDoc const* target, std::string const& source_id,
    std::string const& target_id);

// The members of a chain whose id no stored document names (a conversation cleared since, or
// a writer killed before the intent record existed); they are left out of every group write.
std::vector<std::string> members_without_document(
    std::vector<std::string> const& members, std::unordered_set<std::string> const& conv_ids_with_document);
// Logs each of them once per group read.
void report_members_without_document(
    std::vector<std::string> const& members, std::unordered_set<std::string> const& conv_ids_with_document);

// Appends a write for every other member whose chain or participants are out of date.
void reconcile_convgroup_members(std::vector<SessionStateWrite>& writes, std::vector<SessionStateDoc> const& group_docs,
    std::string const& group_id, std::vector<std::string> const& members, std::vector<std::string> const& participants,
    std::string const& source_id, std::string const& target_id, std::string const& now_text);

// The fresh target of a copy: the source's descriptive fields and lists, new time stamps, and the
// phase clock started (with its step row) unless the phase is done.
SessionStateDoc copied_session_state(
    SessionStateDoc const& source, std::string const& target_id, std::string const& now_text, int64_t now_ms);

} // namespace zv::session_state
