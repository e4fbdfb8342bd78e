#pragma once
// Per-phase time sums and step-metric rows; callers pass the time, nothing here reads a clock.
#include <session_state/session_state_doc.hpp>

#include <cstdint>
#include <string>

namespace zv::session_state {

// Credits the running stretch of the current phase to its sums by the stretch's kind.
void accumulate_phase_time(SessionStateDoc& doc, int64_t now);

// Creates the step's row from the usage snapshot unless it already exists.
void open_step_metric_row(SessionStateDoc& doc, std::string const& step, int64_t now);

// Brings the step's row up to date from the sums and the usage snapshot.
void close_step_metric_row(SessionStateDoc& doc, std::string const& step, int64_t now);

} // namespace zv::session_state
