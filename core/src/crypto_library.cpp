#include <core/crypto_library.hpp>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <type_traits>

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
    void* handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        unavailable(::dlerror());
    Crypto c {};
    auto bind = [&](auto& slot, char const* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
        if (!slot)
            unavailable(name);
    };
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
