#include <media/commands.hpp>
#include <media/tts_service.hpp>

#include <optional>
#include <string>

namespace zv::media {

void bind_commands(shell::CommandBinder& b)
{
    b.sync("tts_voices", [](shell::CommandCall&) -> Result<std::vector<TtsVoice>> { return list_tts_voices(); });
    b.sync("tts_mistral_status", [](shell::CommandCall&) -> Result<accounts::TtsKeyStatus> { return tts_mistral_status(); });
    b.sync("tts_play", [](shell::CommandCall& call) -> Result<void> {
        auto text = TRY(call.arg<std::string>("text"));
        auto voice = TRY(call.arg<std::optional<std::string>>("voice"));
        auto engine = TRY(call.arg<std::optional<std::string>>("engine"));
        auto mistral_voice_id = TRY(call.arg<std::optional<std::string>>("mistralVoiceId"));
        tts_play(text, voice, engine, mistral_voice_id);
        return {};
    });
    b.sync("tts_stop", [](shell::CommandCall&) -> Result<void> {
        tts_stop();
        return {};
    });
}

} // namespace zv::media
