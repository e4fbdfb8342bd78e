#pragma once
// The number rules both engines apply to cells that arrive as text.
#include <core/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::db {

// 2^53 − 1: past it a double, and so the page's JSON reader, no longer holds every integer.
inline constexpr int64_t k_max_exact_integer = (int64_t { 1 } << 53) - 1;

// An optional sign and decimal digits within ±(2^53 − 1); none otherwise (it then stays text).
std::optional<json::Value> cell_integer(std::string_view text);

// A decimal number of at most 15 digits in all, finite; none otherwise (it then stays text).
std::optional<json::Value> cell_float(std::string_view text);

} // namespace zv::db
