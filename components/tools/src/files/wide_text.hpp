#pragma once
// Text files in UTF-16 or UTF-32, told by their byte order mark (as PowerShell and Windows
// editors write them), turned into UTF-8 so that search reads them like any other text.
#include <optional>
#include <string>
#include <string_view>

namespace zv::tools {

enum class WideEncoding { utf16le, utf16be, utf32le, utf32be };

// The encoding the file's first bytes announce; none without a UTF-16 or UTF-32 mark.
std::optional<WideEncoding> wide_encoding(std::string_view head);

// The UTF-8 text of `bytes` (mark included, which is left out): an unpaired surrogate, a
// value past U+10FFFF or a cut last unit becomes U+FFFD.
std::string wide_to_utf8(std::string_view bytes, WideEncoding encoding);

// `c`, a Unicode scalar value, in UTF-8 at the end of `out`.
void append_utf8(std::string& out, char32_t c);

} // namespace zv::tools
