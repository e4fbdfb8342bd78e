#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace zv::tools {

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict: canonical padding, zero trailing bits, nothing outside the alphabet.
std::expected<std::string, std::string> base64_decode(std::string_view text);

} // namespace zv::tools
