#pragma once
// The sound server's default source (PulseAudio, or PipeWire's pulse server), asked through
// libpulse, opened at the first question. PortAudio reads its device list only while no stream
// is open, so while the microphone is held warm the server is what tells a changed default.
#include "input_host.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zv::audio {

class DefaultSource {
public:
    virtual ~DefaultSource() = default;
    // The default source's name; none without a sound server (one log line says so).
    virtual std::optional<std::string> name() = 0;
};

// libpulse's server information, from the server libpulse finds (`PULSE_SERVER`, else the
// session's); `library` is the name given to dlopen.
std::shared_ptr<DefaultSource> make_pulse_default_source(std::string library = "libpulse.so.0");

// `inner` with its default device named as the sound server names its default source, when a
// server answers; the device itself, its configuration and streams stay `inner`'s.
std::shared_ptr<InputHost> make_sound_server_named_host(std::shared_ptr<InputHost> inner, std::shared_ptr<DefaultSource> source);

} // namespace zv::audio
