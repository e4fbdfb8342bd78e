#pragma once
// The audio input library as the capture engine and the probe see it: the default input device,
// its name and default configuration, and input streams with a data and an error callback.
// Two hosts implement it: PortAudio (opened at first use) and a file-fed device for tests.
#include <core/error.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::audio {

enum class SampleFormat : uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32"…: the name the failure texts carry.
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
    uint16_t channels { 1 };
    uint32_t sample_rate { 48000 };
    SampleFormat format { SampleFormat::F32 };
};

// The two instants the library gives with a buffer, in seconds on one monotonic clock.
struct BufferTimes {
    double callback { 0 };
    double capture { 0 };
    // Callback instant minus capture instant, never negative.
    double latency_s() const { return callback > capture ? callback - capture : 0.0; }
};

// One buffer of interleaved elements of the stream's sample type, `len` elements long.
using DataCallback = std::function<void(void const* data, size_t len, BufferTimes const& times)>;
using ErrorCallback = std::function<void(std::string const& message)>;

// An input stream; destroying it stops it and closes the device, and no callback runs after.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual Result<void> play() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    // None when the library cannot give the name.
    virtual std::optional<std::string> name() const = 0;
    virtual Result<InputConfig> default_input_config() const = 0;
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(
        InputConfig const& config, DataCallback on_data, ErrorCallback on_error)
        = 0;
};

class InputHost {
public:
    virtual ~InputHost() = default;
    // The default input device, none when there is none; an error when the library is missing.
    virtual Result<std::unique_ptr<InputDevice>> default_input_device() = 0;
    // Short name of the library in the latency diagnostics ("<name>_latency_ms=").
    virtual std::string latency_key() const = 0;
};

// The process's host: the file-fed device when ZENTROVA_AUDIO_INPUT is set in a build with the
// test seams, PortAudio otherwise.
std::shared_ptr<InputHost> input_host();
// Reads ZENTROVA_AUDIO_INPUT where `file_input_seam` allows it; called at start so the choice is
// fixed for the run.
void choose_input_host_from_environment(bool file_input_seam);
// Tests put a host of their own in place.
void set_input_host(std::shared_ptr<InputHost> host);

// `library` is the name given to dlopen.
std::shared_ptr<InputHost> make_portaudio_host(std::string library = "libportaudio.so.2");
// From the variable's value: "none", "fmt:i32", or options then "file:<wav>" (file_host.cpp).
Result<std::shared_ptr<InputHost>> make_file_host(std::string_view spec);

// The text of a stream error when the device is gone.
inline constexpr char const* k_device_unplugged
    = "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr char const* k_backend_error_prefix = "A backend-specific error has occurred: ";
inline constexpr char const* k_portaudio_missing = "micro indisponible : libportaudio introuvable";

} // namespace zv::audio
