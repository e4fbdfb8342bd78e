/*
 * Decides what a phase text means and moves the session document from one phase to the next. An
 * empty text clears the phase, a finished marker ends it, and a numbered id starts or continues
 * one. Before the phase changes, its time is credited and its metric row closed, which relies on
 * the old phase and start time still being in the document.
 */
#include <session_state/phase.hpp>

#include <session_state/phase_timing.hpp>

#include "text.hpp"

namespace zv::session_state {

// The markers are searched anywhere in the text, so "3.2 terminé" counts as finished, and so does
// "terminée".
bool is_done_phase(std::string_view value)
{
    if (value.find("🏁") != std::string_view::npos || value.find("✓") != std::string_view::npos)
        return true;
    std::string const lowered = text::lower(value);
    for (std::string_view word : { "fini", "terminé", "termine" }) {
        if (lowered.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// Accepts one to four segments parted by dots, each with one to three digits and then optional
// lowercase ASCII letters. "3.1.6septies" passes; "1234" has too many digits, and "2." fails
// because its second segment is empty.
bool is_phase_id(std::string_view value)
{
    int segments = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t const dot = value.find('.', start);
        std::string_view const segment = value.substr(start, dot == std::string_view::npos ? value.npos : dot - start);
        if (++segments > 4)
            return false;
        std::size_t digits = 0;
        while (digits < segment.size() && segment[digits] >= '0' && segment[digits] <= '9')
            ++digits;
        if (digits < 1 || digits > 3)
            return false;
        for (std::size_t i = digits; i < segment.size(); ++i) {
            if (segment[i] < 'a' || segment[i] > 'z')
                return false;
        }
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

namespace {

    // Credits the stretch of the phase being left and closes its row.
    void leave_phase(SessionStateDoc& doc, int64_t now)
    {
        // The time is credited first because closing the row copies the sums.
        accumulate_phase_time(doc, now);
        if (doc.phase)
            close_step_metric_row(doc, *doc.phase, now);
    }

}

OpResult set_phase(SessionStateDoc& doc, std::optional<std::string> const& value, int64_t now)
{
    std::string const v(value ? text::trim(*value) : std::string_view {});
    if (v.empty()) {
        leave_phase(doc, now);
        doc.phase.reset();
        doc.phase_started_at.reset();
        return "phase effacée";
    }
    if (is_done_phase(v)) {
        // Repeating the same finished text leaves the row's closing time as it was.
        if (doc.phase == v)
            return "phase terminale = " + v;
        leave_phase(doc, now);
        doc.phase = v;
        doc.phase_started_at.reset();
        return "phase terminale = " + v;
    }
    // Nothing in the document has changed yet, so a refused text leaves it intact.
    if (!is_phase_id(v)) {
        return std::unexpected("phase invalide : " + text::quoted(v)
            + " (attendu segments N[suffixe](.N[suffixe]){0,3} ex 2, 2.2, 2.0bis, 3.1.6septies)");
    }
    // Setting the current id again does not restart its clock.
    if (doc.phase != v) {
        leave_phase(doc, now);
        doc.phase = v;
        doc.phase_started_at = now;
    }
    // Also reached when the phase is unchanged, so a document that lacks the row gets one; an
    // existing row is kept.
    open_step_metric_row(doc, v, now);
    if (!doc.chrono_started_at)
        doc.chrono_started_at = now;
    return "phase = " + v;
}

} // namespace zv::session_state
