#pragma once
// The URL-safe encodings of the sign-ins: query values and PKCE or state tokens.
#include <string>
#include <string_view>

namespace zv {

// Every byte outside A–Z, a–z, 0–9 and "-._~" as %XX (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// Base64 with the URL-safe alphabet ("-", "_") of RFC 4648 section 5, without padding.
std::string base64url_encode(std::string_view bytes);

} // namespace zv
