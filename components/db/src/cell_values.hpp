#pragma once
// The number rules both engines apply to cells that arrive as text.
#include <core/json/value.hpp>

#include <optional>
#include <string_view>

namespace zv::db {

// An optional sign and decimal digits that fit a signed 64-bit integer; none otherwise.
std::optional<json::Value> cell_integer(std::string_view text);

// A decimal number of at most 15 digits in all, finite; none otherwise (it then stays text).
std::optional<json::Value> cell_float(std::string_view text);

} // namespace zv::db
