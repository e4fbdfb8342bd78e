#pragma once
// The release signature check: Ed25519 over the installer bytes, with the key the build trusts.
// Key and signature are base64 of their key-file texts: a comment line, then base64 of the
// algorithm ("Ed" plain, "ED" over the BLAKE2b-512 of the bytes), the 8-byte key id and the key or
// signature; a signature also carries a trusted comment signed together with it.
#include <core/error.hpp>

#include <string>
#include <string_view>

namespace zv::services {

// The signed trusted comment, once the bytes and the comment have verified.
Result<std::string> verify_release_signature(std::string_view bytes, std::string_view signature_b64, std::string_view pubkey_b64);

} // namespace zv::services
