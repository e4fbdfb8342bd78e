#pragma once
// Paths and process output are bytes on Linux; records and replies carry them as Unicode text.
#include <string>
#include <string_view>

namespace zv {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace zv
