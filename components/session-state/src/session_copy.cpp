// session_state_copy_to: a plain copy, or the back-end half of a handover that forms or extends
// the conversation group in every member's document.
#include <session_state/convgroup.hpp>
#include <session_state/group_write_intent.hpp>
#include <session_state/service.hpp>

#include "text.hpp"

#include <limits>

namespace zv::session_state {

namespace {

    std::string copied_text(std::string const& from, std::string const& to)
    {
        return "session_state copié : " + from + " → " + to;
    }

    // A handover's place in the group: page is the number the source settles on, next_page the one
    // the target will take when it is handed over in its turn.
    struct GroupPlace {
        std::string group_id;
        std::string title;
        uint32_t page { 1 };
        uint32_t next_page { 2 };
    };

    // A source outside any group starts one under its own id, as page 1 with 2 to follow. A source
    // whose stored next page is 3 becomes page 3 and leaves 4 for the target.
    GroupPlace group_place(
        SessionStateDoc const& source, std::string const& from, std::optional<std::string> const& wished_title)
    {
        GroupPlace place;
        std::string const wished = wished_title ? std::string(text::trim(*wished_title)) : std::string();
        // A wished title made only of blanks is trimmed to nothing and counts as not given.
        if (!wished.empty())
            place.title = wished;
        else
            place.title = source.convgroup_title.value_or("Conversation");
        place.group_id = source.convgroup_id.value_or(from);
        // A stored next page of 0 is raised to 1, so pages count from 1.
        place.page = source.convgroup_next_page ? std::max<uint32_t>(*source.convgroup_next_page, 1) : 1;
        // At the largest uint32_t the number stays put, since adding one would wrap it to 0.
        place.next_page = place.page == std::numeric_limits<uint32_t>::max() ? place.page : place.page + 1;
        return place;
    }

}

// The first field of the reply is true for a refusal or a failure. A plain copy replaces whatever
// the target held without looking at it; a handover loads the target first and refuses one that
// already has content.
SessionStateReply SessionStateService::copy_to(std::string const& from_conv_id, std::string const& to_conv_id,
    bool handover, std::optional<std::string> const& convgroup_title)
{
    std::string const from(text::trim(from_conv_id));
    std::string const to(text::trim(to_conv_id));
    if (from.empty() || to.empty())
        return SessionStateReply { true, "conv_id source/cible requis", std::nullopt };
    // Compared after trimming, so the same id with stray blanks around it is caught too.
    if (from == to)
        return SessionStateReply { true, "source et cible identiques", std::nullopt };

    // Held until the return, so the checks on source and target still hold when the documents are
    // written. replay_handover_copy takes no lock of its own and relies on this one.
    auto lock = lock_session_state_store();
    auto const source = m_store.load_session_state(from);
    if (!source)
        return SessionStateReply { true, "aucun session_state source pour " + from, std::nullopt };

    std::optional<SessionStateDoc> target_previous;
    std::vector<SessionStateDoc> listing;
    if (handover) {
        auto stored = m_store.load_session_state(to);
        // Falls back to the source's id just as group_place does, so the listing is read for the
        // same group id that the documents are about to receive.
        auto group = m_store.load_group(source->convgroup_id.value_or(from));
        report_members_without_document(source->convgroup_members, group.conv_ids_with_document);
        listing = std::move(group.group_docs);
        // The repeat test comes before the content test: a target filled by an earlier run of this
        // handover would otherwise be refused as occupied.
        if (stored) {
            if (handover_already_copied(*source, *stored, from, to))
                return replay_handover_copy(*source, *stored, listing, from, to);
            if (session_state_has_content(*stored))
                return SessionStateReply { true,
                    "cible " + to
                        + " déjà occupée : session_state conservé, choisis une conversation neuve ou annule la "
                          "passation",
                    std::move(stored) };
            // The target exists but has no content. It is kept so that its members join the merge
            // and a rollback can put it back instead of removing the file.
            target_previous = std::move(stored);
        }
    }

    // Read once, so the source and the target of one handover carry the same time text.
    std::string const now_text = m_store.clock().now_text();
    int64_t const now_ms = m_store.clock().now_ms();
    SessionStateDoc target = copied_session_state(*source, to, now_text, now_ms);
    std::vector<SessionStateWrite> writes;

    if (handover) {
        GroupPlace const place = group_place(*source, from, convgroup_title);
        static std::vector<std::string> const no_members;
        auto const members = merge_convgroup_members(
            source->convgroup_members, target_previous ? target_previous->convgroup_members : no_members, from, to);
        auto const group_docs = collect_convgroup_docs(listing, place.group_id);
        auto const participants = collect_convgroup_participants(
            *source, group_docs, target_previous ? &*target_previous : nullptr, from, to);

        // Edited as a copy, because the untouched source goes into the write as the previous
        // version to restore.
        SessionStateDoc handed = *source;
        handed.convgroup_id = place.group_id;
        handed.convgroup_title = place.title;
        handed.convgroup_page = place.page;
        handed.convgroup_next_page = place.next_page;
        handed.convgroup_members = members;
        handed.convgroup_participants = participants;
        handed.updated_at = now_text;
        writes.push_back(SessionStateWrite { std::move(handed), *source, from });

        reconcile_convgroup_members(writes, group_docs, place.group_id, members, participants, from, to, now_text);

        // The target gets the next page number but no page of its own here; it takes that number
        // once it is handed over itself.
        target.convgroup_id = place.group_id;
        target.convgroup_title = place.title;
        target.convgroup_next_page = place.next_page;
        target.convgroup_members = members;
        target.convgroup_participants = participants;
    }
    // The target goes last, and save_session_states writes in list order, so it appears only after
    // the other members have been saved. It is copied, not moved, because the reply returns it.
    writes.push_back(SessionStateWrite { target, target_previous, to });

    // A handover writes several documents: a kill between two must not leave the group half formed.
    if (handover) {
        // Must come before the first save. If the intent cannot be recorded, the call ends with no
        // document changed.
        if (auto recorded = record_group_write_intent(m_store, GroupWriteIntent { writes, {}, {} }); !recorded)
            return SessionStateReply { true, "Échec copie session_state : " + recorded.error().message,
                m_store.load_session_state(to) };
    }
    auto saved = m_store.save_session_states(writes);
    // Cleared on failure as well: when the save returns an error it has already run its own
    // rollback, and the intent only serves a process that was killed midway.
    if (handover)
        clear_group_write_intent(m_store);
    if (!saved)
        return SessionStateReply { true, "Échec copie session_state : " + saved.error().message,
            m_store.load_session_state(to) };
    // Sent only once the whole list is saved, so nobody is told of a document that a rollback then
    // takes back.
    for (auto const& entry : writes)
        notify_session_state_changed(entry.conv_id, &entry.doc);
    return SessionStateReply { false, copied_text(from, to), std::move(target) };
}

// Answers a handover asked for again: pages, titles and content stay as they are, and only the
// member and participant lists are brought up to date.
SessionStateReply SessionStateService::replay_handover_copy(SessionStateDoc const& source,
    SessionStateDoc const& target, std::vector<SessionStateDoc> const& listing, std::string const& from,
    std::string const& to)
{
    auto const members = merge_convgroup_members(source.convgroup_members, target.convgroup_members, from, to);
    // Read without a check, so the source must have a group id. copy_to comes here only after
    // handover_already_copied has accepted the pair.
    std::string const group_id = *source.convgroup_id;
    auto const group_docs = collect_convgroup_docs(listing, group_id);
    auto const participants = collect_convgroup_participants(source, group_docs, &target, from, to);
    std::string const now_text = m_store.clock().now_text();

    std::vector<SessionStateWrite> writes;
    // Queues a write only when one of the two lists differs; otherwise the document keeps its
    // updated_at. A repeat with nothing new to merge here adds no write for source or target.
    auto bring_up_to_date = [&](SessionStateDoc const& doc, std::string const& id) -> SessionStateDoc {
        if (doc.convgroup_members == members && doc.convgroup_participants == participants)
            return doc;
        SessionStateDoc updated = doc;
        updated.convgroup_members = members;
        updated.convgroup_participants = participants;
        updated.updated_at = now_text;
        writes.push_back(SessionStateWrite { updated, doc, id });
        return updated;
    };
    bring_up_to_date(source, from);
    SessionStateDoc const replayed = bring_up_to_date(target, to);
    reconcile_convgroup_members(writes, group_docs, group_id, members, participants, from, to, now_text);

    // A single write cannot leave the group half changed, so the intent is recorded only from two
    // writes up. The clearing below tests the same size, which must not change in between.
    if (writes.size() > 1) {
        if (auto recorded = record_group_write_intent(m_store, GroupWriteIntent { writes, {}, {} }); !recorded)
            return SessionStateReply { true, "Échec réconciliation membres convgroup : " + recorded.error().message,
                m_store.load_session_state(to) };
    }
    // An empty list passes through as a success, and the reply is then the stored target
    // unchanged.
    auto saved = m_store.save_session_states(writes);
    if (writes.size() > 1)
        clear_group_write_intent(m_store);
    if (!saved)
        return SessionStateReply { true, "Échec réconciliation membres convgroup : " + saved.error().message,
            m_store.load_session_state(to) };
    for (auto const& entry : writes)
        notify_session_state_changed(entry.conv_id, &entry.doc);
    return SessionStateReply { false, "session_state handover déjà copié : " + from + " → " + to, replayed };
}

} // namespace zv::session_state
