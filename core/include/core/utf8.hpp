#pragma once
// Paths and process output are bytes on Linux; records and replies carry them as Unicode text.
#include <string>
#include <string_view>
#include <vector>

namespace zv {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The characters of UTF-8 text, each as its bytes (a lead byte and its continuation bytes).
std::vector<std::string_view> utf8_characters(std::string_view text);

} // namespace zv
