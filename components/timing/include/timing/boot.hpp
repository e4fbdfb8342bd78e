#pragma once
#include <string_view>

namespace zv::timing {

// Starts the thread that pushes scope histograms.
void start_timing_scope_push(std::string_view identifier);
// Opens the span store and starts its worker.
void init_timing_store(std::string_view identifier);

} // namespace zv::timing
