#pragma once
// Where the conversation store keeps its files.
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::conversations {

inline constexpr std::string_view k_conv_prefix = "conv__";
inline constexpr std::string_view k_conv_suffix = ".json";
inline constexpr std::string_view k_meta_prefix = ".meta__";
inline constexpr std::string_view k_migrated_marker = ".migrated";

// The application data folder joined with "conversations"; not created here.
std::filesystem::path conversations_dir_of(std::filesystem::path const& app_data_dir);

// ASCII letters, digits, '-' and '_' kept, any other character as one '_', cut at 80.
std::string conv_file_key(std::string_view conv_id);

std::filesystem::path conv_file_path_in(std::filesystem::path const& conversations_folder, std::string_view conv_id);
std::filesystem::path meta_sidecar_path(std::filesystem::path const& conv_file_folder, std::string_view conv_id);

// A listed name that the store takes as a conversation file.
bool is_conversation_file_name(std::string_view name);

} // namespace zv::conversations
