/*
 * Turns a conversation id into the file names used on disk, and goes back from a conversation file
 * to its metadata sidecar. An id first becomes a key, and that key goes between a prefix and a
 * suffix for both files, so the pair in one folder differs only in the prefix.
 */
#include <conversations/store_paths.hpp>

#include <core/id_file_key.hpp>

namespace zv::conversations {

std::filesystem::path conversations_dir_of(std::filesystem::path const& app_data_dir)
{
    return app_data_dir / "conversations";
}

std::string legacy_conv_file_key(std::string_view conv_id) { return legacy_id_file_key(conv_id, k_readable_key_chars); }

bool is_plain_conv_id(std::string_view conv_id) { return is_plain_file_id(conv_id, k_readable_key_chars); }

std::string conv_file_key(std::string_view conv_id) { return id_file_key(conv_id, k_readable_key_chars); }

std::filesystem::path conv_file_path_in(std::filesystem::path const& conversations_folder, std::string_view conv_id)
{
    return conversations_folder / (std::string(k_conv_prefix) + conv_file_key(conv_id) + std::string(k_conv_suffix));
}

std::filesystem::path meta_sidecar_path(std::filesystem::path const& conv_file_folder, std::string_view conv_id)
{
    return conv_file_folder / (std::string(k_meta_prefix) + conv_file_key(conv_id) + std::string(k_conv_suffix));
}

std::optional<std::filesystem::path> meta_sidecar_of(std::filesystem::path const& conv_file)
{
    auto name = conv_file.filename().string();
    // A short name whose prefix and suffix overlap could pass the name test alone; the length test
    // stops it, since the unsigned subtraction below would wrap round.
    if (name.size() < k_conv_prefix.size() + k_conv_suffix.size() || !is_conversation_file_name(name))
        return std::nullopt;
    auto key = std::string_view(name).substr(
        k_conv_prefix.size(), name.size() - k_conv_prefix.size() - k_conv_suffix.size());
    // The key is copied from the name, not recomputed, so the sidecar follows whatever key the
    // file carries.
    return conv_file.parent_path() / (std::string(k_meta_prefix) + std::string(key) + std::string(k_conv_suffix));
}

bool is_conversation_file_name(std::string_view name)
{
    return name.starts_with(k_conv_prefix) && name.ends_with(k_conv_suffix);
}

} // namespace zv::conversations
