#include <timing/boot.hpp>

namespace zv::timing {

// Timing telemetry is not built yet.
void start_timing_scope_push(std::string_view) { }
void init_timing_store(std::string_view) { }

} // namespace zv::timing
