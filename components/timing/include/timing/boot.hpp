#pragma once
#include <string_view>

namespace zv::timing {

// Opens the span store and starts its worker.
void init_timing_store(std::string_view identifier);

} // namespace zv::timing
