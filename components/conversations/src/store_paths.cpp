#include <conversations/store_paths.hpp>

namespace zv::conversations {

namespace {

    // Length of the UTF-8 sequence that starts with `lead`; stray bytes count as one character.
    size_t utf8_length(unsigned char lead)
    {
        if (lead < 0x80)
            return 1;
        if ((lead & 0xE0) == 0xC0)
            return 2;
        if ((lead & 0xF0) == 0xE0)
            return 3;
        if ((lead & 0xF8) == 0xF0)
            return 4;
        return 1;
    }

    bool is_key_char(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    }

} // namespace

std::filesystem::path conversations_dir_of(std::filesystem::path const& app_data_dir)
{
    return app_data_dir / "conversations";
}

std::string conv_file_key(std::string_view conv_id)
{
    std::string key;
    size_t i = 0;
    while (i < conv_id.size() && key.size() < 80) {
        auto c = static_cast<unsigned char>(conv_id[i]);
        if (is_key_char(c)) {
            key.push_back(static_cast<char>(c));
            ++i;
        } else {
            key.push_back('_');
            i += utf8_length(c);
        }
    }
    return key;
}

std::filesystem::path conv_file_path_in(std::filesystem::path const& conversations_folder, std::string_view conv_id)
{
    return conversations_folder / (std::string(k_conv_prefix) + conv_file_key(conv_id) + std::string(k_conv_suffix));
}

std::filesystem::path meta_sidecar_path(std::filesystem::path const& conv_file_folder, std::string_view conv_id)
{
    return conv_file_folder / (std::string(k_meta_prefix) + conv_file_key(conv_id) + std::string(k_conv_suffix));
}

bool is_conversation_file_name(std::string_view name)
{
    return name.starts_with(k_conv_prefix) && name.ends_with(k_conv_suffix);
}

} // namespace zv::conversations
