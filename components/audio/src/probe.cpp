// The microphone test: a stream of its own, a short listen with level reports, a small report.
#include "capture_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

namespace zv::audio {

namespace {

    // Written by the audio callback and read by the probing thread, hence the atomics.
    struct ProbeShared {
        std::atomic<float> peak { 0.0f };
        std::atomic<uint64_t> frames_seen { 0 };
    };

    // Mixes the channels to mono and keeps running totals across buffers. Its plain members belong
    // to the callback; what the probe reads at the end goes through ProbeShared.
    class ProbeCallback {
    public:
        // A level block lasts a thirtieth of a second: 1600 frames at 48000 Hz, 1470 at 44100 Hz.
        // The lower bounds of 1 keep a zero channel count from dividing by zero and a tiny rate
        // from giving an empty block.
        ProbeCallback(Emit emit, std::shared_ptr<ProbeShared> shared, InputConfig const& config)
            : m_emit(std::move(emit))
            , m_shared(std::move(shared))
            , m_channel_count(std::max<size_t>(config.channels, 1))
            , m_level_block(uint64_t(std::max(double(config.sample_rate) / 30.0, 1.0)))
        {
        }

        template<typename T> void on_buffer(T const* data, size_t len)
        {
            // Integer division drops an incomplete last frame: 7 stereo elements give 3 frames.
            size_t frames = len / m_channel_count;
            for (size_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (size_t c = 0; c < m_channel_count; ++c)
                    sum += sample_to_float(data[f * m_channel_count + c]);
                // The peak and level describe the mix, not a single channel: 0.5 on the left and
                // -0.5 on the right average to 0.
                float m = sum / float(m_channel_count);
                // Comparing with the private copy means the atomic is written just when the peak
                // rises.
                if (float a = std::fabs(m); a > m_loudest) {
                    m_loudest = a;
                    m_shared->peak.store(a);
                }
                m_level_sum_sq += double(m * m);
                // Blocks run across buffers: with 512-frame buffers and a 1600-frame block, the
                // first level goes out at the 64th frame of the fourth buffer. The value is the
                // root mean square, so a steady 0.5 reports 0.5.
                if (++m_level_count >= m_level_block) {
                    m_emit(
                        "voxtral:probe-level", json_number(float(std::sqrt(m_level_sum_sq / double(m_level_count)))));
                    m_level_sum_sq = 0;
                    m_level_count = 0;
                }
            }
            m_shared->frames_seen.fetch_add(frames);
        }

    private:
        Emit m_emit;
        std::shared_ptr<ProbeShared> m_shared;
        size_t m_channel_count;
        uint64_t m_level_block;
        double m_level_sum_sq { 0 };
        uint64_t m_level_count { 0 };
        float m_loudest { 0 };
    };

    // The device name between quotes, escaped as the report has always written it.
    std::string quoted_name(std::string const& name)
    {
        std::string out = "\"";
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall under the 0x20
        // test; they are copied unchanged.
        for (unsigned char c : name) {
            switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out.push_back(char(c));
            }
        }
        out.push_back('"');
        return out;
    }

} // namespace

// Blocks for the whole listen, which is why run_input_probe calls it on a separate thread.
Result<std::string> probe_input_level(shell::App& app, uint64_t listen_ms)
{
    auto device = TRY(input_host()->default_input_device());
    if (!device)
        return make_error(k_no_input_device);
    std::string name = device->name().value_or("?");
    auto config = device->default_input_config();
    if (!config)
        return make_error("config d'entrée par défaut : " + config.error().message);
    auto shared = std::make_shared<ProbeShared>();
    auto emit = app_emitter(app);
    // Shared because std::function copies its target: the copies must all add to the same totals.
    auto callback = std::make_shared<ProbeCallback>(emit, shared, *config);
    DataCallback on_data;
    // The element type must match the configuration passed to build_input_stream, as the callback
    // casts the raw buffer to it. Other formats are refused before a stream is built.
    switch (config->format) {
    case SampleFormat::I16:
        on_data = [callback](void const* data, size_t len, BufferTimes const&) {
            callback->on_buffer(static_cast<int16_t const*>(data), len);
        };
        break;
    case SampleFormat::U16:
        on_data = [callback](void const* data, size_t len, BufferTimes const&) {
            callback->on_buffer(static_cast<uint16_t const*>(data), len);
        };
        break;
    case SampleFormat::F32:
        on_data = [callback](void const* data, size_t len, BufferTimes const&) {
            callback->on_buffer(static_cast<float const*>(data), len);
        };
        break;
    default:
        return make_error(fmt::format("format d'échantillon non supporté : {}", sample_format_name(config->format)));
    }
    auto stream = device->build_input_stream(
        *config, std::move(on_data), [emit](std::string const& message) { on_capture_stream_error(emit, message); });
    if (!stream)
        return make_error("build_input_stream : " + stream.error().message);
    if (auto played = (*stream)->play(); !played)
        return make_error("stream.play : " + played.error().message);
    std::this_thread::sleep_for(std::chrono::milliseconds(listen_ms));
    // Destroying the stream ends the callbacks, so the totals below are final and no level can
    // follow the closing zero.
    stream->reset();
    device.reset();

    float peak = shared->peak.load();
    uint64_t frames = shared->frames_seen.load();
    emit("voxtral:probe-level", json_number(0.0f));
    // "samples" counts frames, not elements: one second of stereo at 48000 Hz gives 48000. "ok"
    // says that frames arrived, not that sound was heard, so a silent microphone reports a peak of
    // 0.0000 and true.
    return fmt::format(R"({{"device":{},"sample_rate":{},"channels":{},"samples":{},"peak":{:.4f},"ok":{}}})",
        quoted_name(name), config->sample_rate, std::max<uint16_t>(config->channels, 1), frames, peak,
        frames != 0 ? "true" : "false");
}

Result<std::string> run_input_probe(shell::App& app, std::optional<uint64_t> duration_ms)
{
    // A request of 100 ms becomes 300, one of 60000 becomes 5000, and no request gives 2000.
    uint64_t listen_ms = duration_ms ? std::clamp<uint64_t>(*duration_ms, 300, 5000) : 2000;
    // Held jointly with the thread, which may still be opening the device when the wait below
    // gives up.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    auto started = spawn([&app, promise, listen_ms] {
        try {
            promise->set_value(probe_input_level(app, listen_ms));
        } catch (...) {
            // The thread ends without a result: the broken promise says so below.
        }
    });
    if (!started)
        return make_error("thread de test micro : " + started.error().message);
    // The listening time is added to the opening allowance, so a long listen does not use up the
    // time granted to a slow device.
    if (future.wait_for(std::chrono::milliseconds(listen_ms) + k_open_wait) != std::future_status::ready)
        return make_error("ouverture du micro : pas de réponse du périphérique (10 s)");
    try {
        return future.get();
    } catch (std::future_error const&) {
        return make_error("thread de test micro : receiving on a closed channel");
    }
}

} // namespace zv::audio
