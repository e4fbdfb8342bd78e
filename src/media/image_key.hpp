#pragma once
// The user's own image-provider key, sealed in one file of the configuration folder. The key
// never leaves the process: the page only ever sees its masked preview.
#include <accounts/key_status.hpp>
#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::media {

// Appended to every failure so the user knows nothing of the key went anywhere.
inline constexpr char const* k_key_not_shown = ". La clé n’a pas été affichée ni journalisée.";
inline constexpr char const* k_key_length_refused = "Clé invalide : longueur attendue entre 8 et 4096 caractères.";

// "image-generation.dpapi", or "image-generation-test-<namespace>.dpapi" under
// KELVRA_IMAGE_KEY_TEST_NAMESPACE (64 characters at most, others than [A-Za-z0-9_] as "-").
std::string image_key_file_name(std::optional<std::string_view> test_namespace);

// K.Elvra inside APPDATA when set, else $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> image_key_folder();

// None when no key is stored.
Result<std::optional<std::string>> read_image_key();

Result<accounts::KeyStatus> image_key_status();
Result<accounts::KeyStatus> image_key_write(std::string_view key);
Result<accounts::KeyStatus> image_key_clear();

} // namespace zv::media
