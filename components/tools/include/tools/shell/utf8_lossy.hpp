#pragma once
#include <string>
#include <string_view>

namespace zv::tools {

// Bytes as UTF-8 text, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace zv::tools
