/*
 * Computes what a conversation group needs when one conversation is copied or handed over to
 * another. Members form the ordered chain of conversations, while participants gather every id
 * found in the group's documents. The functions work on documents already loaded and touch no
 * file: changes to other members are appended to a write list, each with its previous version, for
 * the caller to save.
 */
#include <session_state/convgroup.hpp>

#include <session_state/phase.hpp>
#include <session_state/phase_timing.hpp>

#include "text.hpp"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace zv::session_state {

// Recognises a handover already made, so that repeating the request can be told from a first one.
// The target must list the source, share its group and sit right after it at the end of the chain.
bool handover_already_copied(SessionStateDoc const& source, SessionStateDoc const& target, std::string const& source_id,
    std::string const& target_id)
{
    auto const& members = target.convgroup_members;
    auto const at = std::find(members.begin(), members.end(), source_id);
    if (at == members.end())
        return false;
    // Both ids must be present before they are compared, since two empty optionals are equal and
    // two ungrouped documents would match.
    if (!source.convgroup_id || !target.convgroup_id || *source.convgroup_id != *target.convgroup_id)
        return false;
    if (target.convgroup_page || source.convgroup_next_page != target.convgroup_next_page || !source.convgroup_page)
        return false;
    auto const position = static_cast<size_t>(at - members.begin());
    // For members A, B, C with source B and target C, position 1 equals 3 - 2 and the answer is
    // true; with source A it is false. The size test comes first because the subtraction is
    // unsigned.
    return members.size() >= 2 && position == members.size() - 2 && members.back() == target_id;
}

// Looks at every field except the version, the conversation id and the two time stamps, which a
// fresh document carries too. An optional holding an empty string counts as content. A field added
// to the document must be added here as well, or a document holding only that field would pass for
// empty.
bool session_state_has_content(SessionStateDoc const& d)
{
    return d.sujet || d.bug || d.fix || d.nom || d.phase || d.phase_kind_now || d.done_title || d.id8 || d.ke_fix_mode
        || d.convgroup_id || d.convgroup_title || d.usage || d.phase_started_at || d.chrono_started_at
        || d.convgroup_page || d.convgroup_next_page || d.phase_active_now || !d.phase_elapsed_ms.empty()
        || !d.phase_active_ms.empty() || !d.phase_wait_process_ms.empty() || !d.step_metrics.empty()
        || !d.convgroup_members.empty() || !d.convgroup_participants.empty() || !d.gates.empty()
        || !d.usage_rounds.empty() || !d.heavy_tool_results.empty() || !d.commits.empty() || !d.todo.empty()
        || !d.references.empty() || !d.notes.empty();
}

// The first occurrence keeps its place, so the order of calls sets the order of the list.
void push_unique_trimmed(std::vector<std::string>& list, std::string const& text)
{
    std::string trimmed(text::trim(text));
    if (trimmed.empty() || std::find(list.begin(), list.end(), trimmed) != list.end())
        return;
    list.push_back(std::move(trimmed));
}

// The ids go in last, which puts a new target at the end of the chain: source members A, B with
// source B and target C give A, B, C. An id already listed is not moved.
std::vector<std::string> merge_convgroup_members(std::vector<std::string> const& source_members,
    std::vector<std::string> const& target_members, std::string const& source_id, std::string const& target_id)
{
    std::vector<std::string> merged;
    for (auto const& member : source_members)
        push_unique_trimmed(merged, member);
    for (auto const& member : target_members)
        push_unique_trimmed(merged, member);
    push_unique_trimmed(merged, source_id);
    push_unique_trimmed(merged, target_id);
    return merged;
}

std::vector<SessionStateDoc> collect_convgroup_docs(
    std::vector<SessionStateDoc> const& all, std::string const& group_id)
{
    std::vector<SessionStateDoc> docs;
    for (auto const& doc : all) {
        // A document without a group equals no id, not even an empty one.
        if (doc.convgroup_id == group_id)
            docs.push_back(doc);
    }
    return docs;
}

// Wider than the member chain: ids recorded earlier as participants are kept even when they are no
// longer members. The source's ids come first, then those of the group in listing order, then the
// target's; target may be null.
std::vector<std::string> collect_convgroup_participants(SessionStateDoc const& source,
    std::vector<SessionStateDoc> const& group_docs, SessionStateDoc const* target, std::string const& source_id,
    std::string const& target_id)
{
    std::vector<std::string> participants;
    auto take = [&](SessionStateDoc const& doc) {
        for (auto const& id : doc.convgroup_participants)
            push_unique_trimmed(participants, id);
        for (auto const& id : doc.convgroup_members)
            push_unique_trimmed(participants, id);
        if (doc.conv_id)
            push_unique_trimmed(participants, *doc.conv_id);
    };
    take(source);
    for (auto const& doc : group_docs)
        take(doc);
    if (target)
        take(*target);
    push_unique_trimmed(participants, source_id);
    push_unique_trimmed(participants, target_id);
    return participants;
}

std::vector<std::string> members_without_document(
    std::vector<std::string> const& members, std::unordered_set<std::string> const& conv_ids_with_document)
{
    std::vector<std::string> missing;
    for (auto const& member : members) {
        if (!conv_ids_with_document.contains(member))
            missing.push_back(member);
    }
    return missing;
}

void report_members_without_document(
    std::vector<std::string> const& members, std::unordered_set<std::string> const& conv_ids_with_document)
{
    // A missing document is only logged; the member stays in the list.
    for (auto const& member : members_without_document(members, conv_ids_with_document))
        spdlog::warn("[session_state] membre de convgroup sans document, ignoré : {}", member);
}

void reconcile_convgroup_members(std::vector<SessionStateWrite>& writes, std::vector<SessionStateDoc> const& group_docs,
    std::string const& group_id, std::vector<std::string> const& members, std::vector<std::string> const& participants,
    std::string const& source_id, std::string const& target_id, std::string const& now_text)
{
    for (auto const& doc : group_docs) {
        // The source and the target are skipped, so their own writes must come from the caller.
        if (!doc.conv_id || *doc.conv_id == source_id || *doc.conv_id == target_id)
            continue;
        if (doc.convgroup_id != group_id)
            continue;
        // A document already up to date gets no write and keeps its updated_at.
        if (doc.convgroup_members == members && doc.convgroup_participants == participants)
            continue;
        SessionStateDoc updated = doc;
        updated.convgroup_members = members;
        updated.convgroup_participants = participants;
        updated.updated_at = now_text;
        // The untouched doc goes in as the previous version, which a rollback restores if a later
        // write fails.
        writes.push_back(SessionStateWrite { std::move(updated), doc, doc.conv_id });
    }
}

// Starts from a fresh document and copies only the fields named here. Gates, usage, heavy results,
// elapsed times, the done title and the group fields stay empty, so the caller has to set the
// group itself.
SessionStateDoc copied_session_state(
    SessionStateDoc const& source, std::string const& target_id, std::string const& now_text, int64_t now_ms)
{
    SessionStateDoc target = new_session_state_doc(target_id, now_text);
    target.sujet = source.sujet;
    target.bug = source.bug;
    target.fix = source.fix;
    target.nom = source.nom;
    target.phase = source.phase;
    target.id8 = source.id8;
    target.ke_fix_mode = source.ke_fix_mode;
    target.commits = source.commits;
    target.todo = source.todo;
    target.references = source.references;
    target.notes = source.notes;
    // The copied phase starts timing from now, without the source's past time. A done phase is
    // copied with no timer, and apply_chrono then ignores the document because chrono_started_at
    // is absent.
    if (target.phase && !is_done_phase(*target.phase)) {
        target.phase_started_at = now_ms;
        target.chrono_started_at = now_ms;
        open_step_metric_row(target, *target.phase, now_ms);
    }
    return target;
}

} // namespace zv::session_state
