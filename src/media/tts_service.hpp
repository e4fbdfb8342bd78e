#pragma once
// Reading texts aloud: one worker thread speaks queued jobs in order, with espeak-ng or with a
// Mistral cloned voice played by paplay (else aplay). Failures are warnings "[tts] …", never
// answers to the page.
#include <accounts/key_status.hpp>
#include <media/tts_voices.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::media {

inline constexpr size_t k_tts_max_chars = 20'000;
inline constexpr size_t k_tts_queue_max = 24;

// `espeak-ng --voices` as "name|culture" lines, in its order.
std::string espeak_voice_lines(std::string_view voices_output);
// The installed espeak-ng voices; empty when the program cannot run.
std::vector<TtsVoice> list_tts_voices();

accounts::TtsKeyStatus tts_mistral_status();

void tts_play(std::string_view text, std::optional<std::string> const& voice, std::optional<std::string> const& engine,
    std::optional<std::string> const& mistral_voice_id);
void tts_stop();

// The body when it holds at most 400 characters, else its first 400 and "…(tronqué)".
std::string speech_body_excerpt(std::string_view body);

// The API that speaks cloned voices: the build's setting, or ZV_MISTRAL_API_BASE when it is
// https or plain http to a loopback address.
std::string mistral_api_base();

} // namespace zv::media
