#pragma once
// Paths and process output are bytes on Linux; records and replies carry them as Unicode text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The characters of UTF-8 text, each as its bytes (a lead byte and its continuation bytes).
std::vector<std::string_view> utf8_characters(std::string_view text);

// Length of the sequence that `lead` opens, by its high bits; a stray byte counts as one.
size_t utf8_lead_length(unsigned char lead);

// The character at `i`, moving `i` past it; a stray or cut lead byte decodes as itself.
char32_t decode_utf8_lenient(std::string_view text, size_t& i);

// The character at `i` when a well-formed sequence starts there, moving `i` past it; else U+FFFD,
// moving `i` one byte on (overlong forms, surrogates, past U+10FFFF and cut sequences).
char32_t decode_utf8_or_replacement(std::string_view text, size_t& i);

// `cp` appended as its UTF-8 bytes (`cp` a Unicode scalar value).
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property (a fixed list of 25 characters).
bool is_white_space(char32_t c);

// The text without the White_Space characters at both ends; stray bytes count as characters.
std::string_view trim_white_space(std::string_view text);

// At most `max_bytes` of the text, cut back to the last whole character.
std::string_view utf8_byte_prefix(std::string_view text, size_t max_bytes);

} // namespace zv
