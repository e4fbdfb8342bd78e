#pragma once
// The two steps every encrypted file of the application shares: a private 32-byte key file made
// once, and the sealed layout nonce (12) + AES-256-GCM ciphertext + tag (16), no associated data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zv::credential_store {

inline constexpr size_t k_key_size = 32;
inline constexpr size_t k_nonce_size = 12;
inline constexpr size_t k_tag_size = 16;
// A sealed empty text: anything shorter is refused before the key is looked at.
inline constexpr size_t k_min_sealed_size = k_nonce_size + k_tag_size;

using Key = std::array<uint8_t, k_key_size>;

// Which step failed; the caller words the message, the cause is ours.
enum class Step : uint8_t {
    ReadKey,
    KeyLength, // `length` holds the size found
    CreateFolder,
    WriteKey,
    CipherInit,
    Encrypt,
    Decrypt,
};

struct StepError {
    Step step;
    std::string cause;
    size_t length { 0 };
};

// The key of `path`. When the file is absent, `make_folder` runs, then 32 bytes from the kernel
// become a new private file (O_EXCL|O_NOFOLLOW, mode 0600) published without replacing anything:
// when another writer made it first, its key is read back instead, so two first uses never end
// with two keys, and no reader ever sees a key half written.
std::expected<Key, StepError> load_or_create_key_file(
    std::filesystem::path const& path, std::function<std::expected<void, std::string>()> const& make_folder);

// nonce + ciphertext + tag of `plain`, under a fresh nonce.
std::expected<std::string, StepError> seal(Key const& key, std::string_view plain);

// The plain text of a sealed file of at least `k_min_sealed_size` bytes.
std::expected<std::string, StepError> unseal(Key const& key, std::string_view sealed);

// The operating system's text for an errno value.
std::string errno_cause(int error);

} // namespace zv::credential_store
