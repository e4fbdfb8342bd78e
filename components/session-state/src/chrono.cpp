/*
 * Moves the phase timer of a document in place and leaves saving to the caller. apply_chrono picks
 * the transition, books the running stretch where the mode calls for it, and start_stretch opens
 * the next one. A false result means the document was left untouched.
 */
#include <session_state/chrono.hpp>

#include <session_state/phase_timing.hpp>

namespace zv::session_state {

char const* phase_kind_text(PhaseKind kind)
{
    switch (kind) {
    case PhaseKind::Active:
        return "active";
    case PhaseKind::WaitUser:
        return "wait_user";
    case PhaseKind::WaitProcess:
        return "wait_process";
    }
    return "active";
}

namespace {

    std::optional<PhaseKind> kind_from_text(std::string const& text)
    {
        if (text == "active")
            return PhaseKind::Active;
        if (text == "wait_user")
            return PhaseKind::WaitUser;
        if (text == "wait_process")
            return PhaseKind::WaitProcess;
        return std::nullopt;
    }

    // A missing or unknown phase_kind_now falls back on phase_active_now, which cannot tell the
    // two waits apart: false reads as WaitUser.
    PhaseKind current_kind(SessionStateDoc const& doc)
    {
        if (doc.phase_kind_now) {
            if (auto kind = kind_from_text(*doc.phase_kind_now))
                return *kind;
        }
        return doc.phase_active_now ? PhaseKind::Active : PhaseKind::WaitUser;
    }

    void start_stretch(SessionStateDoc& doc, PhaseKind kind, int64_t now)
    {
        doc.phase_started_at = now;
        doc.phase_kind_now = phase_kind_text(kind);
        doc.phase_active_now = kind == PhaseKind::Active;
    }

}

PhaseKind requested_phase_kind(std::optional<std::string> const& kind, std::optional<bool> active)
{
    if (kind) {
        if (auto named = kind_from_text(*kind))
            return *named;
    }
    return active.value_or(false) ? PhaseKind::Active : PhaseKind::WaitUser;
}

bool apply_chrono(SessionStateDoc& doc, ChronoMode mode, PhaseKind kind, int64_t now)
{
    if (!doc.chrono_started_at)
        return false;
    switch (mode) {
    case ChronoMode::Rearm:
        if (!doc.phase)
            return false;
        if (doc.phase_started_at == now && current_kind(doc) == kind)
            return false;
        // The stretch under way is dropped, not booked: started at 1000 and rearmed at 5000, its
        // 4000 ms are added nowhere.
        start_stretch(doc, kind, now);
        return true;
    case ChronoMode::Flush:
        if (!doc.phase || !doc.phase_started_at)
            return false;
        // Booking comes before start_stretch, which overwrites the start and kind of the stretch
        // being closed.
        accumulate_phase_time(doc, now);
        close_step_metric_row(doc, *doc.phase, now);
        start_stretch(doc, kind, now);
        return true;
    case ChronoMode::Stop:
        if (!doc.phase_started_at)
            return false;
        accumulate_phase_time(doc, now);
        if (doc.phase)
            close_step_metric_row(doc, *doc.phase, now);
        // With the start gone, a second Stop or Flush returns false, so the same stretch is not
        // booked twice.
        doc.phase_started_at.reset();
        return true;
    }
    return false;
}

} // namespace zv::session_state
