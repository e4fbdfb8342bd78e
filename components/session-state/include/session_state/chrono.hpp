#pragma once
// The chronometer step: pauses, resumes and flushes the running stretch of a phase.
#include <session_state/session_state_doc.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zv::session_state {

enum class ChronoMode { Rearm, Flush, Stop };

enum class PhaseKind { Active = 0, WaitUser = 1, WaitProcess = 2 };

// "active", "wait_user" or "wait_process".
char const* phase_kind_text(PhaseKind kind);

// The kind a request names: `kind` when it is one of the three texts, else by `active`.
PhaseKind requested_phase_kind(std::optional<std::string> const& kind, std::optional<bool> active);

// Advances the document's clock; true when it changed the document.
bool apply_chrono(SessionStateDoc& doc, ChronoMode mode, PhaseKind kind, int64_t now);

} // namespace zv::session_state
