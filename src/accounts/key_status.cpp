#include <accounts/key_status.hpp>

#include <core/fs.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

namespace zv::accounts {

std::string masked_key_preview(std::string_view key)
{
    constexpr std::string_view k_bullets = "••••••";
    auto chars = utf8_characters(key);
    if (chars.size() <= 4)
        return std::string(k_bullets);
    std::string out;
    out.append(chars[0]).append(chars[1]).append(k_bullets);
    out.append(chars[chars.size() - 2]).append(chars[chars.size() - 1]);
    return out;
}

KeyStatus key_status(std::optional<std::string> const& stored_key)
{
    KeyStatus status;
    status.storage = k_key_storage;
    if (stored_key) {
        status.key_present = true;
        status.key_preview = masked_key_preview(*stored_key);
    }
    return status;
}

TtsKeyStatus tts_key_status(std::filesystem::path const& key_file)
{
    auto text = fs::read_file(key_file);
    if (!text)
        return {};
    return { !trim_ascii(*text).empty() };
}

} // namespace zv::accounts
