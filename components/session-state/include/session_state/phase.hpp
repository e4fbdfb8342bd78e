#pragma once
// Phase labels and the phase change shared by set_field, merge gates and the terminal marker.
#include <session_state/session_state_doc.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zv::session_state {

// Success text or refusal text of an operation; both are read by the agent.
using OpResult = std::expected<std::string, std::string>;

inline constexpr std::string_view k_terminal_marker = "🏁 terminé";

// A label that closes the work: holds 🏁 or ✓, or "fini", "terminé", "termine" in any case.
bool is_done_phase(std::string_view text);

// One to four "."-separated segments, each 1 to 3 ASCII digits then lowercase ASCII letters.
bool is_phase_id(std::string_view text);

// Moves the document to a new phase at `now`, crediting and closing the one left.
OpResult set_phase(SessionStateDoc& doc, std::optional<std::string> const& value, int64_t now);

} // namespace zv::session_state
