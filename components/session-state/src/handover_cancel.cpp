// session_state_cancel_handover: undoes the last handover copy of a group while its plan is not
// validated, restoring every document when a later step fails.
#include <session_state/convgroup.hpp>
#include <session_state/group_write_intent.hpp>
#include <session_state/handover_plan.hpp>
#include <session_state/service.hpp>

#include "text.hpp"

#include <algorithm>

namespace zv::session_state {

namespace {

    // After the cut the source is followed by no one unless the chain named it twice.
    bool source_still_followed(SessionStateDoc const& doc, std::string const& source_id)
    {
        auto const& members = doc.convgroup_members;
        auto const at = std::find(members.begin(), members.end(), source_id);
        return at != members.end() && at + 1 != members.end();
    }

}

SessionStateReply SessionStateService::cancel_handover(
    std::string const& source_conv_id, std::string const& target_conv_id)
{
    std::string const source_id(text::trim(source_conv_id));
    std::string const target_id(text::trim(target_conv_id));
    if (source_id.empty() || target_id.empty() || source_id == target_id)
        return SessionStateReply { true, "source et cible distinctes requises", std::nullopt };

    auto store_lock = lock_session_state_store();
    auto plan_lock = lock_handover_plans();

    auto const source = m_store.load_session_state(source_id);
    if (!source)
        return SessionStateReply { true, "source de passation absente", std::nullopt };
    auto refuse = [&](std::string content) { return SessionStateReply { true, std::move(content), source }; };
    auto const target = m_store.load_session_state(target_id);
    if (!target)
        return refuse("cible de passation absente");
    if (!handover_already_copied(*source, *target, source_id, target_id))
        return refuse("annulation refusée : la cible n’est pas le successeur direct de cette source");
    auto const found = find_handover_plan_for_cancel(m_store, source_id, target_id);
    if (found && found->plan && found->plan->validation)
        return refuse("annulation refusée : le plan a déjà été validé");
    std::string const plan_id = found ? found->plan_id : target_id;

    std::vector<SessionStateDoc> group_docs;
    if (source->convgroup_id) {
        auto group = m_store.load_group(*source->convgroup_id);
        report_members_without_document(source->convgroup_members, group.conv_ids_with_document);
        group_docs = std::move(group.group_docs);
    }
    auto const participants = collect_convgroup_participants(*source, group_docs, &*target, source_id, target_id);

    SessionStateDoc restored = *source;
    auto const removed = detach_conv_from_convgroup(restored, source_id);
    if (removed != std::vector<std::string> { target_id } || source_still_followed(restored, source_id))
        return refuse("annulation refusée : chaîne de passation différente de la tentative courante");

    std::string const now_text = m_store.clock().now_text();
    restored.convgroup_participants = participants;
    restored.updated_at = now_text;
    std::vector<SessionStateWrite> writes { SessionStateWrite { restored, *source, source_id } };
    if (source->convgroup_id)
        reconcile_convgroup_members(writes, group_docs, *source->convgroup_id, restored.convgroup_members, participants,
            source_id, target_id, now_text);

    auto failed = [&](std::string content) {
        clear_group_write_intent(m_store);
        return SessionStateReply { true, "annulation impossible : " + content, m_store.load_session_state(source_id) };
    };
    // The documents, the target's removal and the plan's go together, even across a kill.
    if (auto recorded = record_group_write_intent(m_store, GroupWriteIntent { writes, { target_id }, plan_id });
        !recorded)
        return failed(recorded.error().message);
    if (auto saved = m_store.save_session_states(writes); !saved)
        return failed(saved.error().message);
    if (auto removed_target = m_store.remove_session_state(target_id); !removed_target) {
        std::string const outcome = m_store.restore_session_states(writes);
        return failed(removed_target.error().message + " (" + outcome + ")");
    }
    if (auto removed_plan = remove_handover_plan(m_store, plan_id); !removed_plan) {
        bool const target_back = m_store.save_session_state(*target, target_id).has_value();
        std::string outcome = m_store.restore_session_states(writes);
        if (!target_back)
            outcome = "rollback incomplet";
        return failed(removed_plan.error().message + " (" + outcome + ")");
    }

    clear_group_write_intent(m_store);
    for (auto const& entry : writes)
        notify_session_state_changed(entry.conv_id, &entry.doc);
    notify_session_state_changed(target_id, nullptr);
    return SessionStateReply { false, "passation annulée : source restaurée, cible et plan neutralisés",
        std::move(restored) };
}

} // namespace zv::session_state
