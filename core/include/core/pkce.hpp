#pragma once
// The PKCE values (method S256) and the state of a sign-in through the browser, shared by the
// maker-account and OpenAI-account sign-ins.
#include <string>
#include <string_view>

namespace zv {

// 64 random bytes in base64url without padding: 86 characters. Throws when the random source
// gives nothing, which only a broken system does.
std::string pkce_verifier();
// SHA-256 of the verifier's characters in base64url without padding: 43 characters.
std::string pkce_challenge(std::string_view verifier);
// 16 random bytes as 32 lower-case hexadecimal digits.
std::string random_state();

} // namespace zv
