#pragma once
// Small ASCII text helpers shared by the record builders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Without the ASCII white space (space, tab, line feed, carriage return, form feed, vertical
// tab) at both ends.
std::string_view trim_ascii(std::string_view text);

// ASCII letters changed case; every other byte kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// 0 to 15 for a hexadecimal digit of either case, -1 otherwise.
int hex_digit_value(char c);

// A decimal unsigned number with an optional leading "+": none when empty, when any other
// byte is there, or past 2^64 − 1.
std::optional<uint64_t> parse_u64_decimal(std::string_view text);

// Strict percent-decoding: none when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text);

// A server's text with every value it quotes ("…", '…' or `…`) replaced by "…" between the
// same quotes. A quote opens a value where no letter or digit stands before it and closes it
// where none follows (so the apostrophe of "doesn't" is no quote); a value left open (cut
// short) runs to the end, but for a last code in parentheses, "(22003)".
std::string without_quoted_values(std::string_view text);

} // namespace zv
