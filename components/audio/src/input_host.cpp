#include "input_host.hpp"
#include "sound_server.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>

namespace zv::audio {

namespace {

    std::mutex g_host_mutex;
    std::shared_ptr<InputHost> g_host;

    // The microphone: PortAudio's default device, named as the sound server names its default
    // source, so a default changed while a stream is held is still seen.
    std::shared_ptr<InputHost> microphone_host()
    {
        return make_sound_server_named_host(make_portaudio_host(), make_pulse_default_source());
    }

} // namespace

std::string_view sample_format_name(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8:
        return "I8";
    case SampleFormat::I16:
        return "I16";
    case SampleFormat::I32:
        return "I32";
    case SampleFormat::I64:
        return "I64";
    case SampleFormat::U8:
        return "U8";
    case SampleFormat::U16:
        return "U16";
    case SampleFormat::U32:
        return "U32";
    case SampleFormat::U64:
        return "U64";
    case SampleFormat::F32:
        return "F32";
    case SampleFormat::F64:
        return "F64";
    }
    return "?";
}

void choose_input_host_from_environment(bool file_input_seam)
{
    char const* spec = std::getenv("ZENTROVA_AUDIO_INPUT");
    // A shipped build never lets its environment replace the microphone.
    if (spec && *spec && !file_input_seam)
        spdlog::warn("[voxtral] ZENTROVA_AUDIO_INPUT ignoré : réservé aux builds de test");
    if (!spec || !*spec || !file_input_seam) {
        set_input_host(microphone_host());
        return;
    }
    auto host = make_file_host(spec);
    if (!host) {
        spdlog::error("[voxtral] ZENTROVA_AUDIO_INPUT : {}", host.error().message);
        host = make_file_host("none");
    }
    set_input_host(std::move(*host));
}

std::shared_ptr<InputHost> input_host()
{
    std::lock_guard lock(g_host_mutex);
    if (!g_host)
        g_host = microphone_host();
    return g_host;
}

void set_input_host(std::shared_ptr<InputHost> host)
{
    std::lock_guard lock(g_host_mutex);
    g_host = std::move(host);
}

} // namespace zv::audio
