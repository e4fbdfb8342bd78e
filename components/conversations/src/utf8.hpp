#pragma once
// UTF-8 checks for file names and texts read from disk.
#include <string>
#include <string_view>

namespace zv::conversations {

bool valid_utf8(std::string_view s);
// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

} // namespace zv::conversations
