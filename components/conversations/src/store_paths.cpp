#include <conversations/store_paths.hpp>

#include <core/utf8.hpp>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

namespace zv::conversations {

namespace {

    bool is_key_char(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    }

} // namespace

std::filesystem::path conversations_dir_of(std::filesystem::path const& app_data_dir)
{
    return app_data_dir / "conversations";
}

std::string legacy_conv_file_key(std::string_view conv_id)
{
    std::string key;
    size_t i = 0;
    while (i < conv_id.size() && key.size() < k_readable_key_chars) {
        auto c = static_cast<unsigned char>(conv_id[i]);
        if (is_key_char(c)) {
            key.push_back(static_cast<char>(c));
            ++i;
        } else {
            key.push_back('_');
            i += zv::utf8_lead_length(c);
        }
    }
    return key;
}

bool is_plain_conv_id(std::string_view conv_id)
{
    return conv_id.size() <= k_readable_key_chars
        && std::all_of(conv_id.begin(), conv_id.end(), [](char c) { return is_key_char(static_cast<unsigned char>(c)); });
}

std::string conv_file_key(std::string_view conv_id)
{
    if (is_plain_conv_id(conv_id))
        return std::string(conv_id);
    // The readable form alone would be shared ("a.b" and "a_b") or cut; the hash of the whole id
    // after a '.', which no plain id holds, keeps each id its own file.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : conv_id) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return fmt::format("{}.{:016x}", legacy_conv_file_key(conv_id), hash);
}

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
    if (name.size() < k_conv_prefix.size() + k_conv_suffix.size() || !is_conversation_file_name(name))
        return std::nullopt;
    auto key = std::string_view(name).substr(k_conv_prefix.size(), name.size() - k_conv_prefix.size() - k_conv_suffix.size());
    return conv_file.parent_path() / (std::string(k_meta_prefix) + std::string(key) + std::string(k_conv_suffix));
}

bool is_conversation_file_name(std::string_view name)
{
    return name.starts_with(k_conv_prefix) && name.ends_with(k_conv_suffix);
}

} // namespace zv::conversations
