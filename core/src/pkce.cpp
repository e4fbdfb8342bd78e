/*
 * Makes the random verifier, its SHA-256 challenge and the state value for an OAuth sign-in; the
 * two random ones throw when the system gives no random bytes.
 */
#include <core/pkce.hpp>

#include <core/random.hpp>
#include <core/url_safe.hpp>

#include <core/crypto_library.hpp>

#include <stdexcept>

namespace zv {

namespace {

    std::string random_bytes(size_t n)
    {
        std::string bytes(n, '\0');
        if (!fill_random(bytes.data(), n))
            throw std::runtime_error("random source unavailable");
        return bytes;
    }

} // namespace

std::string pkce_verifier() { return base64url_encode(random_bytes(64)); }

std::string pkce_challenge(std::string_view verifier)
{
    // The raw digest bytes are encoded, not their hexadecimal text.
    auto digest = sha256(verifier);
    return base64url_encode(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()));
}

std::string random_state()
{
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, 0xaf becoming "af", so 16 bytes make 32 characters.
    for (unsigned char b : random_bytes(16)) {
        out += k_hex[b >> 4];
        out += k_hex[b & 15];
    }
    return out;
}

} // namespace zv
