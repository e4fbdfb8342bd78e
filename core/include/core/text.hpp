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

// A database's error text as a log or a journal may keep it, never a value the server echoes.
// The server's message (what stands before its last code in parentheses: a SQLSTATE, "(22012)",
// or a Databricks error class, "(CAST_INVALID_INPUT)") keeps only its own words up to its first
// quote or colon: a word holding a digit or a sign ("f(integer)", "t.col", "12345") becomes "…".
// The code stays; a text whose only code is a "SQLSTATE: …" inside is read as a message alone.
// Anything else (the system's own text, what follows the code) is cut at its first ASCII quote
// or a colon glued to a word, "…" marking each cut.
std::string without_server_values(std::string_view text);

} // namespace zv
