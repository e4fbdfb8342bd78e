#pragma once
// The status records of the image-generation key and of the speech-synthesis key: never the
// key itself, at most a masked preview.
#include <core/json/codec.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::accounts {

struct KeyStatus {
    bool key_present { false };
    std::optional<std::string> key_preview;
    std::string storage;
};

inline auto json_record(json::Tag<KeyStatus>)
{
    using namespace zv::json;
    return record<KeyStatus>("KeyStatus", field("key_present", &KeyStatus::key_present),
        field("key_preview", &KeyStatus::key_preview), field("storage", &KeyStatus::storage));
}

// Where this platform keeps the image-generation key.
inline constexpr char const* k_key_storage = "Fichier chiffré (AES-256-GCM)";

// Two characters, six bullets, two characters; the bullets alone for four characters or fewer.
std::string masked_key_preview(std::string_view key);

KeyStatus key_status(std::optional<std::string> const& stored_key);

struct TtsKeyStatus {
    bool key_present { false };
};

inline auto json_record(json::Tag<TtsKeyStatus>)
{
    return json::record<TtsKeyStatus>("TtsKeyStatus", json::field("key_present", &TtsKeyStatus::key_present));
}

// The key file can be read and holds something other than white space.
TtsKeyStatus tts_key_status(std::filesystem::path const& key_file);

} // namespace zv::accounts
