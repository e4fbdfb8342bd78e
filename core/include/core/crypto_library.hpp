#pragma once
// libcrypto, opened at its first use: its seventeen thousand relocations and its configuration
// are not paid by a start that hashes, seals and verifies nothing.

// Types and constants only: the functions come from the table below.
#include <openssl/evp.h>

#include <array>
#include <string_view>

namespace zv {

struct Crypto {
    decltype(&(EVP_Digest)) digest;
    decltype(&(EVP_sha256)) sha256;
    decltype(&(EVP_blake2b512)) blake2b512;
    decltype(&(EVP_MD_CTX_new)) md_ctx_new;
    decltype(&(EVP_MD_CTX_free)) md_ctx_free;
    decltype(&(EVP_DigestInit_ex)) digest_init_ex;
    decltype(&(EVP_DigestUpdate)) digest_update;
    decltype(&(EVP_DigestFinal_ex)) digest_final_ex;
    decltype(&(EVP_DigestVerifyInit)) digest_verify_init;
    decltype(&(EVP_DigestVerify)) digest_verify;
    decltype(&(EVP_PKEY_new_raw_public_key)) pkey_new_raw_public_key;
    decltype(&(EVP_PKEY_free)) pkey_free;
    decltype(&(EVP_aes_256_gcm)) aes_256_gcm;
    decltype(&(EVP_CIPHER_CTX_new)) cipher_ctx_new;
    decltype(&(EVP_CIPHER_CTX_free)) cipher_ctx_free;
    decltype(&(EVP_CIPHER_CTX_ctrl)) cipher_ctx_ctrl;
    decltype(&(EVP_EncryptInit_ex)) encrypt_init_ex;
    decltype(&(EVP_EncryptUpdate)) encrypt_update;
    decltype(&(EVP_EncryptFinal_ex)) encrypt_final_ex;
    decltype(&(EVP_DecryptInit_ex)) decrypt_init_ex;
    decltype(&(EVP_DecryptUpdate)) decrypt_update;
    decltype(&(EVP_DecryptFinal_ex)) decrypt_final_ex;
    decltype(&(EVP_EncodeBlock)) encode_block;
    decltype(&(EVP_DecodeBlock)) decode_block;
};

// The loaded library, opened once however many threads ask first. It is a dependency of the
// package like libc: when it cannot be opened the process ends with the reason, as a missing
// linked library would have ended it at start.
Crypto const& crypto_library();

using Sha256Digest = std::array<unsigned char, 32>;
Sha256Digest sha256(std::string_view bytes);

}
