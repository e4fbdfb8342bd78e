#pragma once
// Text helpers of the operations: lengths and cuts count Unicode scalar values, never bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::session_state::text {

// Without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

// Number of Unicode scalar values (a stray byte counts as one).
std::size_t char_count(std::string_view text);

// The first `n` characters; a shorter text whole.
std::string first_chars(std::string_view text, std::size_t n);

// The last `n` characters; a shorter text whole.
std::string last_chars(std::string_view text, std::size_t n);

// Trimmed, cut to `n` characters, none when empty or absent.
std::optional<std::string> trimmed_cut(std::optional<std::string> const& text, std::size_t n);

// Between double quotes with \" \\ \t \r \n \0 and \u{hex} for other control characters.
std::string quoted(std::string_view text);

// Unicode lower case for the letters that phase labels use (ASCII and Latin-1).
std::string lower(std::string_view text);

} // namespace zv::session_state::text
