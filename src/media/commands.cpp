#include <media/commands.hpp>
#include <media/image_key.hpp>
#include <media/images.hpp>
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
    b.sync("image_generation_key_status", [](shell::CommandCall&) -> Result<accounts::KeyStatus> { return image_key_status(); });
    b.sync("image_generation_key_write",
        [](shell::CommandCall& call) -> Result<accounts::KeyStatus> { return image_key_write(TRY(call.arg<std::string>("key"))); });
    b.sync("image_generation_key_clear", [](shell::CommandCall&) -> Result<accounts::KeyStatus> { return image_key_clear(); });
    // Waits on the provider for up to three minutes.
    b.blocking("image_generate", [](shell::CommandCall& call) -> Result<GeneratedImage> {
        ImageRequest request;
        request.endpoint = TRY(call.arg<std::string>("endpoint"));
        request.model = TRY(call.arg<std::string>("model"));
        request.prompt = TRY(call.arg<std::string>("prompt"));
        request.size = TRY(call.arg<std::string>("size"));
        request.quality = TRY(call.arg<std::string>("quality"));
        return image_generate(request);
    });
    b.sync("tts_stop", [](shell::CommandCall&) -> Result<void> {
        tts_stop();
        return {};
    });
}

} // namespace zv::media
