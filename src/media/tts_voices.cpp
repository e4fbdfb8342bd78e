/*
 * Turns the synthesizer's text into voice entries: the list function cuts the output at newlines
 * and keeps what the line parser accepts.
 */
#include <media/tts_voices.hpp>

#include <core/text.hpp>

namespace zv::media {

std::optional<TtsVoice> parse_tts_voice_line(std::string_view line)
{
    line = trim_ascii(line);
    if (line.empty())
        return std::nullopt;
    auto bar = line.find('|');
    std::string_view name = trim_ascii(line.substr(0, bar));
    std::string_view culture = bar == std::string_view::npos ? std::string_view {} : trim_ascii(line.substr(bar + 1));
    if (name.empty())
        return std::nullopt;
    // "Amy|en-GB" gives id "Amy" and label "Amy — en-GB". A line without "|" is all name, and its
    // label equals its id.
    TtsVoice voice { std::string(name), std::string(name) };
    if (!culture.empty())
        voice.label += " — " + std::string(culture);
    return voice;
}

std::vector<TtsVoice> tts_voices_from_lines(std::string_view output)
{
    std::vector<TtsVoice> voices;
    while (!output.empty()) {
        auto end = output.find('\n');
        if (auto voice = parse_tts_voice_line(output.substr(0, end)))
            voices.push_back(std::move(*voice));
        if (end == std::string_view::npos)
            break;
        output.remove_prefix(end + 1);
    }
    return voices;
}

} // namespace zv::media
