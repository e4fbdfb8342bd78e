#pragma once
// The maker API key files of the dot-folder: the shared key every client of the maker API uses,
// and the pre-production one. Plain text for the other local readers, owner-only.
#include <core/error.hpp>
#include <core/utf8.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::oauth_kelvra {

inline constexpr std::string_view k_shared_key_file = "desktop_api_key";
inline constexpr std::string_view k_preprod_key_file = "preprod_api_key.txt";

// The file in the dot-folder, the folder created first.
Result<std::filesystem::path> kelvra_dir_file(std::string_view name);

// The key without its surrounding white space; none for an absent or blank file.
Result<std::optional<std::string>> read_key_file(std::filesystem::path const& path);

// Replaces the file with the trimmed key, readable by the owner only.
Result<void> write_key_file(std::filesystem::path const& path, std::string_view key);

// Deletes the file; an absent file is no error.
Result<void> remove_key_file(std::filesystem::path const& path);

// The text without the Unicode White_Space characters at both ends.
using zv::trim_white_space;

} // namespace zv::oauth_kelvra
