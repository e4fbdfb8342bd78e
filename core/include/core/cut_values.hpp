#pragma once
// Outside values as log lines and spools keep them: a few KB each, the cut marked with "…", so
// that one 10 MB argument cannot fill a journal or a terminal.
#include <core/json.hpp>

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zv {

inline constexpr size_t k_logged_value_max = 4096;

// The text whole when it fits in `max_bytes`; else its prefix cut back to a whole character,
// with "…" marking the cut.
std::string cut_with_ellipsis(std::string_view text, size_t max_bytes = k_logged_value_max);

// Every string and object key of a free-form record cut as above, at any depth.
void cut_long_strings(nlohmann::json& value, size_t max_bytes = k_logged_value_max);
void cut_long_strings(json::Value& value, size_t max_bytes = k_logged_value_max);

} // namespace zv
