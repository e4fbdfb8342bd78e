#include <core/crypto_library.hpp>

#include <core/shared_library.hpp>

#include <cstdio>
#include <cstdlib>

namespace zv {

namespace {

[[noreturn]] void unavailable(char const* reason)
{
    std::fprintf(stderr, "[crypto] libcrypto.so.3: %s\n", reason);
    std::fflush(stderr);
    std::_Exit(127);
}

Crypto open_crypto()
{
    auto handle = open_shared_library("libcrypto.so.3");
    if (!handle)
        unavailable(handle.error().message.c_str());
    Crypto c {};
    SymbolBinder bind(*handle);
    bind(c.digest, "EVP_Digest");
    bind(c.sha256, "EVP_sha256");
    bind(c.blake2b512, "EVP_blake2b512");
    bind(c.md_ctx_new, "EVP_MD_CTX_new");
    bind(c.md_ctx_free, "EVP_MD_CTX_free");
    bind(c.digest_init_ex, "EVP_DigestInit_ex");
    bind(c.digest_update, "EVP_DigestUpdate");
    bind(c.digest_final_ex, "EVP_DigestFinal_ex");
    bind(c.digest_verify_init, "EVP_DigestVerifyInit");
    bind(c.digest_verify, "EVP_DigestVerify");
    bind(c.pkey_new_raw_public_key, "EVP_PKEY_new_raw_public_key");
    bind(c.pkey_free, "EVP_PKEY_free");
    bind(c.aes_256_gcm, "EVP_aes_256_gcm");
    bind(c.cipher_ctx_new, "EVP_CIPHER_CTX_new");
    bind(c.cipher_ctx_free, "EVP_CIPHER_CTX_free");
    bind(c.cipher_ctx_ctrl, "EVP_CIPHER_CTX_ctrl");
    bind(c.encrypt_init_ex, "EVP_EncryptInit_ex");
    bind(c.encrypt_update, "EVP_EncryptUpdate");
    bind(c.encrypt_final_ex, "EVP_EncryptFinal_ex");
    bind(c.decrypt_init_ex, "EVP_DecryptInit_ex");
    bind(c.decrypt_update, "EVP_DecryptUpdate");
    bind(c.decrypt_final_ex, "EVP_DecryptFinal_ex");
    bind(c.encode_block, "EVP_EncodeBlock");
    bind(c.decode_block, "EVP_DecodeBlock");
    if (char const* missing = bind.first_missing())
        unavailable(missing);
    return c;
}

} // namespace

Crypto const& crypto_library()
{
    static Crypto const loaded = open_crypto();
    return loaded;
}

Sha256Digest sha256(std::string_view bytes)
{
    auto const& c = crypto_library();
    Sha256Digest out {};
    unsigned size = 0;
    c.digest(bytes.data(), bytes.size(), out.data(), &size, c.sha256(), nullptr);
    return out;
}

}
