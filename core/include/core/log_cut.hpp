#pragma once
// Values written into log lines and spools are kept to a few KB: a 10 MB argument or error text
// would otherwise be copied whole into every line that names it.
#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

inline constexpr size_t k_log_value_max_bytes = 4096;

// The text itself when it fits, else its first bytes up to a character boundary followed by "…".
std::string cut_for_log(std::string_view text, size_t max_bytes = k_log_value_max_bytes);

} // namespace zv
