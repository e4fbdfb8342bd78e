#pragma once
// Where the conversation store keeps its files.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::conversations {

inline constexpr std::string_view k_conv_prefix = "conv__";
inline constexpr std::string_view k_conv_suffix = ".json";
inline constexpr std::string_view k_meta_prefix = ".meta__";
inline constexpr std::string_view k_migrated_marker = ".migrated";

// The application data folder joined with "conversations"; not created here.
std::filesystem::path conversations_dir_of(std::filesystem::path const& app_data_dir);

inline constexpr size_t k_readable_key_chars = 80;

// An id of at most 80 ASCII letters, digits, '-' and '_': its own file key.
bool is_plain_conv_id(std::string_view conv_id);
// The id itself when plain; otherwise its readable form (below) followed by '.' and a 64-bit
// hash of the whole id, so that two ids never share a file.
std::string conv_file_key(std::string_view conv_id);
// The key earlier versions gave every id: ASCII letters, digits, '-' and '_' kept, any other
// character as one '_', cut at 80. Files under it are moved to the new key when found.
std::string legacy_conv_file_key(std::string_view conv_id);

std::filesystem::path conv_file_path_in(std::filesystem::path const& conversations_folder, std::string_view conv_id);
std::filesystem::path meta_sidecar_path(std::filesystem::path const& conv_file_folder, std::string_view conv_id);
// The sidecar beside a conversation file, from the file's own name; none for another name.
std::optional<std::filesystem::path> meta_sidecar_of(std::filesystem::path const& conv_file);

// A listed name that the store takes as a conversation file.
bool is_conversation_file_name(std::string_view name);

} // namespace zv::conversations
