// The file-fed input device chosen by ZENTROVA_AUDIO_INPUT, for tests and the browser harness:
//   none                  no input device
//   fmt:i32               a device whose default format is 32-bit integer (never built)
//   [options;]file:<wav>  plays the WAV (any rate and channel count, 16-bit or float) in real
//                         time from its own callback thread, then silence
//   [options;]silence     48 kHz stereo silence
// Options, each followed by ';': name=<text> (the device's name), rename=<text> (the default
// device carries this name once a first stream was built), error=<ms> (a backend error after that
// much playing), unplug=<ms> (the device goes away after that much playing), stall=<ms> (building
// a stream takes that long, as a wedged audio server would).
#include "input_host.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::audio {

namespace {

    // 64 MiB, counted over the whole file including its headers.
    constexpr size_t k_max_wav_bytes = 64u << 20;

    // Interleaved samples in one of two vectors, chosen by `is_float`. The defaults, with both
    // vectors empty, describe 48 kHz stereo silence, since `deliver` fills whatever lies past the
    // end with zeros.
    struct Audio {
        uint16_t channels { 2 };
        uint32_t rate { 48000 };
        bool is_float { false };
        std::vector<int16_t> i16;
        std::vector<float> f32;
        size_t frames() const { return (is_float ? f32.size() : i16.size()) / channels; }
    };

    // Copied with memcpy because chunk fields may sit at unaligned offsets. The bytes keep the
    // machine's order, so this relies on a little-endian host, as WAV is little-endian.
    uint32_t le32(char const* p)
    {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    uint16_t le16(char const* p)
    {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }

    Result<Audio> read_wav(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return make_error("lecture impossible : " + path);
        std::string bytes;
        // One byte more than the limit is requested, so an oversized file shows itself by filling
        // it, without a separate size query.
        bytes.resize(k_max_wav_bytes + 1);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<size_t>(in.gcount()));
        if (bytes.size() > k_max_wav_bytes)
            return make_error("fichier WAV trop grand : " + path);
        if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
            return make_error("pas un fichier WAV : " + path);
        Audio audio;
        uint16_t format = 0, bits = 0;
        bool have_fmt = false;
        size_t pos = 12;
        // Walks the chunks, each an 8-byte header of id and size followed by its body. Unknown
        // chunks are skipped, and the first "data" chunk ends the search.
        while (pos + 8 <= bytes.size()) {
            std::string_view id(bytes.data() + pos, 4);
            size_t size = le32(bytes.data() + pos + 4);
            size_t body = pos + 8;
            // The declared size is cut to the bytes really present, so a truncated file still
            // plays what it has.
            size_t avail = std::min(size, bytes.size() - body);
            if (id == "fmt " && avail >= 16) {
                format = le16(bytes.data() + body);
                audio.channels = le16(bytes.data() + body + 2);
                audio.rate = le32(bytes.data() + body + 4);
                bits = le16(bytes.data() + body + 14);
                // WAVE_FORMAT_EXTENSIBLE carries the real format first in its sub-format.
                if (format == 0xFFFE && avail >= 26)
                    format = le16(bytes.data() + body + 24);
                have_fmt = true;
            } else if (id == "data") {
                // The format has to come before the data, since it decides how the samples are
                // read. Zero channels or a zero rate are refused because both are later used as
                // divisors.
                if (!have_fmt || audio.channels == 0 || audio.rate == 0)
                    return make_error("WAV sans format : " + path);
                if (format == 1 && bits == 16) {
                    // Rounds down, so a trailing odd byte is dropped and the copy stays within the
                    // chunk.
                    audio.i16.resize(avail / 2);
                    std::memcpy(audio.i16.data(), bytes.data() + body, audio.i16.size() * 2);
                } else if (format == 3 && bits == 32) {
                    audio.is_float = true;
                    audio.f32.resize(avail / 4);
                    std::memcpy(audio.f32.data(), bytes.data() + body, audio.f32.size() * 4);
                } else {
                    return make_error("WAV ni 16 bits ni flottant : " + path);
                }
                return audio;
            }
            // Chunks are padded to an even length that the size leaves out: a body of 5 bytes
            // advances by 6.
            pos = body + size + (size & 1);
        }
        return make_error("WAV sans données : " + path);
    }

    double steady_seconds(std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    }

    // The parsed options; an empty optional means the option was not given.
    struct Script {
        std::optional<std::string> name;
        std::optional<std::string> rename;
        std::optional<int> error_ms;
        std::optional<int> unplug_ms;
        std::optional<int> stall_ms;
        bool no_device { false };
        bool i32_format { false };
    };

    // What the host, its devices and their streams share; a stream outlives a replaced host.
    struct FileState {
        // The script, audio and name are filled in before the state is shared and only read
        // afterwards. The two flags change while streams run, hence the atomics.
        Script script;
        std::shared_ptr<Audio const> audio;
        std::string name;
        std::atomic<bool> built { false };
        std::atomic<bool> unplugged { false };
    };

    class FileStream final : public InputStream {
    public:
        // `state` is copied into `m_state` rather than moved, because the initialisers after it
        // still read from it.
        FileStream(std::shared_ptr<FileState> state, DataCallback on_data, ErrorCallback on_error)
            : m_state(state)
            , m_audio(state->audio)
            , m_script(state->script)
            , m_unplugged(state->unplugged)
            , m_on_data(std::move(on_data))
            , m_on_error(std::move(on_error))
        {
        }
        // Joining guarantees that no callback runs once the stream is gone. It can wait for the
        // rest of the current block, about 10 ms, plus any callback in progress. The stream must
        // not be destroyed from its own callbacks, as a thread cannot join itself.
        ~FileStream() override
        {
            m_stop = true;
            if (m_thread.joinable())
                m_thread.join();
        }
        Result<void> play() override
        {
            // A second call changes nothing and still succeeds. The thread stays joinable after an
            // unplug has ended it, so playing again does not restart the stream.
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
            return {};
        }

    private:
        template<typename T>
        void deliver(
            std::vector<T> const& source, std::vector<T>& buffer, size_t frame, size_t frames, BufferTimes const& times)
        {
            size_t ch = m_audio->channels;
            // Zeroed first, so a block that runs past the end is completed with silence. For a
            // stereo file of 1000 frames and blocks of 480, the block at frame 960 copies the last
            // 80 samples and leaves 880 zeros; later blocks are all zeros.
            buffer.assign(frames * ch, T {});
            size_t first = frame * ch;
            if (first < source.size())
                std::copy_n(source.begin() + static_cast<ptrdiff_t>(first),
                    std::min(buffer.size(), source.size() - first), buffer.begin());
            m_on_data(buffer.data(), buffer.size(), times);
        }

        void run()
        {
            using namespace std::chrono;
            // Blocks of 10 ms: 480 frames at 48 kHz, 441 at 44.1 kHz. The minimum of 1 keeps the
            // loop advancing at rates under 100 Hz.
            size_t const block = std::max<size_t>(m_audio->rate / 100, 1);
            std::vector<int16_t> i16;
            std::vector<float> f32;
            auto const started = steady_clock::now();
            bool error_sent = false;
            for (size_t frame = 0; !m_stop; frame += block) {
                // Both times are derived from `started` and the frame count, so late wake-ups do
                // not add up to a drift. A block counts as captured at its first frame and is due
                // after its last: at 48 kHz the block at frame 480 is captured at 10 ms and
                // delivered at 20 ms.
                auto captured
                    = started + duration_cast<steady_clock::duration>(duration<double>(double(frame) / m_audio->rate));
                auto due = started
                    + duration_cast<steady_clock::duration>(duration<double>(double(frame + block) / m_audio->rate));
                std::this_thread::sleep_until(due);
                // Checked again after the wait, so a stop during the sleep ends the loop without
                // another block.
                if (m_stop)
                    break;
                auto played_ms = duration_cast<milliseconds>(steady_clock::now() - started).count();
                if (m_script.unplug_ms && played_ms >= *m_script.unplug_ms) {
                    // Set before the callback, so a handler that immediately asks the host for the
                    // default device already gets none.
                    m_unplugged = true;
                    m_on_error(k_device_unplugged);
                    return;
                }
                // Sent once, and the stream goes on: the current block and the following ones are
                // still delivered.
                if (m_script.error_ms && !error_sent && played_ms >= *m_script.error_ms) {
                    error_sent = true;
                    m_on_error(std::string(k_backend_error_prefix) + "erreur de flux simulée");
                }
                BufferTimes times { steady_seconds(steady_clock::now()), steady_seconds(captured) };
                if (m_audio->is_float)
                    deliver(m_audio->f32, f32, frame, block, times);
                else
                    deliver(m_audio->i16, i16, frame, block, times);
            }
        }

        std::shared_ptr<FileState> m_state;
        std::shared_ptr<Audio const> m_audio;
        // This reference and the next point into `*m_state`, which the stream's own shared pointer
        // keeps alive.
        Script const& m_script;
        std::atomic<bool>& m_unplugged;
        DataCallback m_on_data;
        ErrorCallback m_on_error;
        std::atomic<bool> m_stop { false };
        std::thread m_thread;
    };

    class FileDevice final : public InputDevice {
    public:
        FileDevice(std::shared_ptr<FileState> state, std::string name)
            : m_state(std::move(state))
            , m_name(std::move(name))
        {
        }
        std::optional<std::string> name() const override { return m_name; }
        Result<InputConfig> default_input_config() const override
        {
            auto const& audio = *m_state->audio;
            InputConfig config;
            config.channels = audio.channels;
            config.sample_rate = audio.rate;
            // The scripted I32 format is only announced; `build_input_stream` expects the format
            // of the audio itself and so refuses it.
            config.format = m_state->script.i32_format ? SampleFormat::I32
                : audio.is_float                       ? SampleFormat::F32
                                                       : SampleFormat::I16;
            return config;
        }
        Result<std::unique_ptr<InputStream>> build_input_stream(
            InputConfig const& config, DataCallback on_data, ErrorCallback on_error) override
        {
            auto const& audio = *m_state->audio;
            auto expected = audio.is_float ? SampleFormat::F32 : SampleFormat::I16;
            // The callback receives the samples as stored, with no conversion, so a differing
            // format, channel count or rate has to be refused.
            if (config.format != expected || config.channels != audio.channels || config.sample_rate != audio.rate)
                return make_error("configuration différente de celle du fichier");
            // Blocks the calling thread, and `built` is set only afterwards, so a rename does not
            // show until the stall is over.
            if (m_state->script.stall_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(*m_state->script.stall_ms));
            m_state->built = true;
            return std::unique_ptr<InputStream>(
                std::make_unique<FileStream>(m_state, std::move(on_data), std::move(on_error)));
        }

    private:
        std::shared_ptr<FileState> m_state;
        std::string m_name;
    };

    class FileHost final : public InputHost {
    public:
        explicit FileHost(std::shared_ptr<FileState> state)
            : m_state(std::move(state))
        {
        }
        Result<std::unique_ptr<InputDevice>> default_input_device() override
        {
            auto const& script = m_state->script;
            // No device is a success holding a null pointer, not an error, so callers must test
            // the pointer. An unplug is lasting: nothing clears the flag, and this host offers no
            // device again.
            if (script.no_device || m_state->unplugged)
                return std::unique_ptr<InputDevice>();
            // Settled when the device is requested, so a device obtained before the first stream
            // was built keeps the old name.
            std::string name = m_state->built && script.rename ? *script.rename : m_state->name;
            return std::unique_ptr<InputDevice>(std::make_unique<FileDevice>(m_state, std::move(name)));
        }

        std::string latency_key() const override { return "fichier"; }

    private:
        std::shared_ptr<FileState> m_state;
    };

    Result<int> parse_ms(std::string_view text)
    {
        int v = 0;
        // Nine digits at most, so the largest value, 999,999,999, fits an int without an overflow
        // check in the loop. An empty text is refused, as are signs and spaces.
        if (text.empty() || text.size() > 9)
            return make_error("durée invalide : " + std::string(text));
        for (char c : text) {
            if (c < '0' || c > '9')
                return make_error("durée invalide : " + std::string(text));
            v = v * 10 + (c - '0');
        }
        return v;
    }

} // namespace

// Strips options from the front until what remains names a source. In "name=A;error=500;silence"
// two passes take the options and the third ends the loop. An option given twice keeps its last
// value. The source must come last: "silence;name=A" fails with "silence" as an unknown option.
Result<std::shared_ptr<InputHost>> make_file_host(std::string_view spec)
{
    Script script;
    auto silence = std::make_shared<Audio>();
    std::string default_name = "silence";
    std::shared_ptr<Audio const> audio = silence;
    for (;;) {
        if (spec == "none") {
            script.no_device = true;
            break;
        }
        if (spec == "fmt:i32") {
            script.i32_format = true;
            default_name = "fichier I32";
            break;
        }
        if (spec == "silence")
            break;
        // Tested before looking for ';', so a file path may itself contain one.
        if (spec.starts_with("file:")) {
            std::string path(spec.substr(5));
            auto read = read_wav(path);
            if (!read)
                return std::unexpected(read.error());
            audio = std::make_shared<Audio const>(std::move(*read));
            // Without a slash, `find_last_of` returns npos, and adding 1 wraps to 0, which keeps
            // the whole path.
            default_name = "fichier " + path.substr(path.find_last_of('/') + 1);
            break;
        }
        auto semi = spec.find(';');
        if (semi == std::string_view::npos)
            return make_error("entrée audio inconnue : " + std::string(spec));
        std::string_view option = spec.substr(0, semi);
        spec.remove_prefix(semi + 1);
        auto eq = option.find('=');
        // Without '=' the whole option is the key and the value is empty, which gives an empty
        // name for "name" but an error for the millisecond options.
        std::string_view key = option.substr(0, eq);
        std::string value(eq == std::string_view::npos ? std::string_view() : option.substr(eq + 1));
        if (key == "name")
            script.name = value;
        else if (key == "rename")
            script.rename = value;
        else if (key == "error")
            script.error_ms = TRY(parse_ms(value));
        else if (key == "unplug")
            script.unplug_ms = TRY(parse_ms(value));
        else if (key == "stall")
            script.stall_ms = TRY(parse_ms(value));
        else
            return make_error("option d'entrée audio inconnue : " + std::string(option));
    }
    auto state = std::make_shared<FileState>();
    // Must precede the move of `script` on the next line, which takes the name with it.
    state->name = script.name.value_or(default_name);
    state->script = std::move(script);
    state->audio = std::move(audio);
    return std::shared_ptr<InputHost>(std::make_shared<FileHost>(std::move(state)));
}

} // namespace zv::audio
