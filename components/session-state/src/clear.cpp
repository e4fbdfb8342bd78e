// session_state_clear and its preflight: a repair session still under way is never cleared.
#include <session_state/heavy_results.hpp>
#include <session_state/service.hpp>

#include "text.hpp"

namespace zv::session_state {

namespace {

    constexpr char const* k_clear_refused
        = "session_state_clear refusé : cette ke-fix est encore active et n'a pas de done_title. Appelle d'abord "
          "ke_fix_finalize pour produire le rapport terminal et renommer la conversation.";

    // Refuses only a document that has a phase but no done title. Texts that trim to nothing count
    // as absent, so a phase with a blank done title is still refused, while a missing document or
    // a blank phase is let through.
    bool clear_refused(std::optional<SessionStateDoc> const& doc)
    {
        if (!doc || !doc->phase || text::trim(*doc->phase).empty())
            return false;
        return !doc->done_title || text::trim(*doc->done_title).empty();
    }

}

// The lock ends with this call, so the answer can be outdated by the time the clearing runs; clear
// therefore repeats the test under its own lock.
SessionStateReply SessionStateService::clear_preflight(std::optional<std::string> const& conv_id)
{
    auto lock = lock_session_state_store();
    if (clear_refused(m_store.load_session_state(conv_id)))
        return SessionStateReply { true, k_clear_refused, std::nullopt };
    return SessionStateReply { false, "session_state_clear autorisé", std::nullopt };
}

Result<SessionStateReply> SessionStateService::clear(std::optional<std::string> const& conv_id)
{
    auto lock = lock_session_state_store();
    // Loaded before the removal because the list of heavy results to purge exists only in the
    // document.
    auto const doc = m_store.load_session_state(conv_id);
    if (clear_refused(doc))
        return SessionStateReply { true, k_clear_refused, std::nullopt };
    if (auto removed = m_store.remove_session_state(conv_id); !removed)
        return SessionStateReply { true, "Échec purge session_state : " + removed.error().message, std::nullopt };
    auto dir = m_store.session_state_dir();
    std::vector<HeavyToolResultMeta> const listed = doc ? doc->heavy_tool_results : std::vector<HeavyToolResultMeta> {};
    Result<void> purged = dir ? purge_heavy_tool_results(*dir, conv_id ? &*conv_id : nullptr, listed)
                              : Result<void>(std::unexpected(dir.error()));
    // The document is gone whatever happens to its results; pages must not keep showing it.
    notify_session_state_changed(conv_id, nullptr);
    // A failed purge comes back as an error, whereas a refusal or a failed removal is a normal
    // reply with is_error set.
    if (!purged)
        return std::unexpected(purged.error());
    return SessionStateReply { false, "session_state purgé", std::nullopt };
}

} // namespace zv::session_state
