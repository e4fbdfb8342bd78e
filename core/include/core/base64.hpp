#pragma once
// Base64 of RFC 4648 with the standard alphabet ("+", "/") and "=" padding.
#include <expected>
#include <string>
#include <string_view>

namespace zv {

std::string base64_encode(std::string_view bytes);
// Strict: canonical padding, zero trailing bits, nothing outside the alphabet.
std::expected<std::string, std::string> base64_decode(std::string_view text);

} // namespace zv
