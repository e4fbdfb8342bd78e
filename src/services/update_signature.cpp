/*
 * Checks release bytes against a detached Ed25519 signature and returns the signed comment that
 * came with it. The key and the signature each arrive as base64 of a short text whose second line
 * is base64 again, so payload_of decodes twice. verify_release_signature then verifies twice with
 * the same key, first the release, then the signature joined to its comment, and returns the
 * comment only if both hold.
 */
#include <services/update_signature.hpp>

#include <core/base64.hpp>
#include <core/crypto_library.hpp>

#include <array>
#include <memory>
#include <vector>

namespace zv::services {

namespace {

// The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b": a
// final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// The decoded second line of a key-file text, which must be `size` bytes long.
Result<std::string> payload_of(std::string_view b64, size_t size, std::vector<std::string_view>& lines, std::string& text, char const* what)
{
    auto decoded = base64_decode(b64);
    if (!decoded)
        return make_error(std::string(what) + " is not base64");
    // `text` and `lines` belong to the caller because the views must stay valid after the return:
    // the signature's third and fourth lines are read later.
    text = std::move(*decoded);
    lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return make_error(std::string(what) + " has no comment line");
    auto payload = base64_decode(lines[1]);
    if (!payload || payload->size() != size)
        return make_error(std::string(what) + " is malformed");
    return *payload;
}

bool ed25519_verify(std::string_view key, std::string_view message, std::string_view signature)
{
    auto const& c = crypto_library();
    std::unique_ptr<EVP_PKEY, decltype(c.pkey_free)> pkey(
        c.pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<unsigned char const*>(key.data()), key.size()), c.pkey_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(c.md_ctx_free)> ctx(c.md_ctx_new(), c.md_ctx_free);
    // No digest is named because Ed25519 does its own hashing and takes the whole message in one
    // call.
    if (!ctx || c.digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Only 1 means a match; a mismatch gives 0 and other errors may give a negative value.
    return c.digest_verify(ctx.get(), reinterpret_cast<unsigned char const*>(signature.data()), signature.size(),
               reinterpret_cast<unsigned char const*>(message.data()), message.size())
        == 1;
}

Result<std::string> blake2b512(std::string_view bytes)
{
    std::array<unsigned char, 64> digest {};
    unsigned size = 0;
    auto const& c = crypto_library();
    if (c.digest(bytes.data(), bytes.size(), digest.data(), &size, c.blake2b512(), nullptr) != 1 || size != digest.size())
        return make_error("BLAKE2b-512 unavailable");
    return std::string(reinterpret_cast<char const*>(digest.data()), size);
}

} // namespace

Result<std::string> verify_release_signature(std::string_view bytes, std::string_view signature_b64, std::string_view pubkey_b64)
{
    std::vector<std::string_view> key_lines, sig_lines;
    std::string key_text, sig_text;
    // Both payloads start with 2 algorithm bytes and 8 key identifier bytes: 42 bytes in all with
    // the 32-byte key, 74 with the 64-byte signature.
    auto key = TRY(payload_of(pubkey_b64, 2 + 8 + 32, key_lines, key_text, "the release key"));
    auto sig = TRY(payload_of(signature_b64, 2 + 8 + 64, sig_lines, sig_text, "the signature"));
    if (key.substr(0, 2) != "Ed")
        return make_error("the release key's algorithm is not supported");
    auto algorithm = sig.substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return make_error("the signature's algorithm is not supported");
    // Compared before any verification, so that a signature from another key gets its own message.
    if (sig.substr(2, 8) != key.substr(2, 8))
        return make_error("the signature was made with another key");
    // Views into `key` and `sig`, past the 10 leading bytes; both strings must live until the last
    // check.
    auto public_key = std::string_view(key).substr(10);
    auto signature = std::string_view(sig).substr(10);
    // "ED" signs the 64-byte BLAKE2b-512 digest of the release, "Ed" the release itself.
    std::string message = algorithm == "ED" ? TRY(blake2b512(bytes)) : std::string(bytes);
    if (!ed25519_verify(public_key, message, signature))
        return make_error("signature verification failed");
    // The trusted comment is signed with the signature; an altered one fails like the bytes.
    if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: "))
        return make_error("the signature has no trusted comment");
    // 17 is the length of "trusted comment: ", which is not part of the signed text.
    auto comment = sig_lines[2].substr(17);
    auto global = base64_decode(sig_lines[3]);
    if (!global || global->size() != 64)
        return make_error("the signature's trusted comment is malformed");
    // The order matters: the 64 raw signature bytes, then the comment. For the comment "v1" the
    // message is 66 bytes long.
    if (!ed25519_verify(public_key, std::string(signature) + std::string(comment), *global))
        return make_error("signature verification failed");
    return std::string(comment);
}

} // namespace zv::services
