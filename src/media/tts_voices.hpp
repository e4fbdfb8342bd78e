#pragma once
// The entries of `tts_voices`, made from the synthesizer's "name|culture" lines.
#include <core/json/codec.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::media {

struct TtsVoice {
    std::string id;
    std::string label;
};

inline auto json_record(json::Tag<TtsVoice>)
{
    return json::record<TtsVoice>("TtsVoice", json::field("id", &TtsVoice::id), json::field("label", &TtsVoice::label));
}

// One line: trimmed, split at the first "|"; none for an empty line or an empty name.
std::optional<TtsVoice> parse_tts_voice_line(std::string_view line);

// Every line of the synthesizer's output, in its order.
std::vector<TtsVoice> tts_voices_from_lines(std::string_view output);

} // namespace zv::media
