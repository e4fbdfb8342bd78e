#pragma once
// What runs in the microphone stream's data callback: float conversion, mono mix, the pre-roll
// ring, the level meter, 16 kHz resampling into 5120-sample chunks, and the start trim and stop
// cut of a capture. Events go straight out through the emitter, from the callback's thread.
#include "guarded.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::audio {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;

// Sends one event to every page; a failure is swallowed by the emitter.
using Emit = std::function<void(std::string_view event, std::string payload)>;

// The cells one capture thread shares with the data callback of its stream.
struct StreamShared {
    std::atomic<bool> capturing { false };
    std::atomic<bool> start_pending { false };
    std::atomic<bool> stop_pending { false };
    std::atomic<int64_t> start_at_us { -1 };
    std::atomic<int64_t> stop_at_us { -1 };
    Instant thread_started_at {};
};

// The press hand-over: chunks of a press are held here until the page adopts them.
struct PressHandover {
    std::atomic<bool> press_buffering { false };
    Guarded<std::vector<int16_t>> press_buffer;
    Guarded<std::optional<Instant>> press_at;
    Guarded<std::optional<double>> capture_start_delay_ms;
    Guarded<std::optional<Instant>> capture_started_at;
};

inline constexpr size_t k_chunk_samples = 5120;

// Whole microseconds and fractional milliseconds of a duration, as the diagnostics count them.
int64_t whole_us(SteadyClock::duration d);
double elapsed_ms(SteadyClock::duration d);

// Element conversions of the three stream sample types.
inline float sample_to_float(float v) { return v; }
inline float sample_to_float(int16_t v) { return float(v) * (1.0f / 32768.0f); }
inline float sample_to_float(uint16_t v) { return float(int32_t(v) - 32768) * (1.0f / 32768.0f); }

// The data path of one stream (its callback state). Allocation-free after construction, except
// the chunk copies handed to events and the diagnostic texts.
class CaptureDataPath {
public:
    CaptureDataPath(Emit emit, std::shared_ptr<StreamShared> shared, PressHandover& press, double rate_hz,
        size_t channel_count, std::string latency_key);

    // One buffer of `len` interleaved elements; `now` is the callback's instant and `latency_s`
    // the time from the capture of its first frame to the callback.
    template<typename T> void on_buffer(T const* data, size_t len, Instant now, double latency_s)
    {
        m_mono.clear();
        size_t frames = len / m_channel_count;
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (size_t c = 0; c < m_channel_count; ++c)
                sum += sample_to_float(data[f * m_channel_count + c]);
            m_mono.push_back(sum / float(m_channel_count));
        }
        process_mono(now, latency_s);
    }

    size_t ring_capacity() const { return m_ring.size(); }
    uint64_t level_block() const { return m_level_block; }

private:
    void process_mono(Instant now, double latency_s);
    void tail_cut(uint64_t now_us, double latency_s);
    void capture_start(Instant now, uint64_t now_us, double latency_s);
    void resample_and_chunk(std::span<float const> run);
    void flush_capture_tail();
    void send_chunk(size_t count);
    bool append_press_buffer(std::span<int16_t const> chunk);
    uint64_t duration_us(uint64_t samples) const;
    void emit(std::string_view event, std::string payload);

    Emit m_emit;
    std::shared_ptr<StreamShared> m_shared;
    PressHandover& m_press;
    double m_rate_hz;
    size_t m_channel_count;
    double m_step;
    std::string m_latency_key;
    std::vector<float> m_ring;
    size_t m_ring_write_index { 0 };
    size_t m_ring_fill { 0 };
    std::vector<float> m_preroll;
    std::vector<int16_t> m_chunk;
    size_t m_chunk_fill { 0 };
    std::vector<float> m_mono;
    double m_resample_pos { 0 };
    double m_level_sum_sq { 0 };
    uint64_t m_level_count { 0 };
    uint64_t m_level_block;
    uint64_t m_kept_after_stop { 0 };
    uint64_t m_blocks_after_stop { 0 };
    bool m_first_callback_seen { false };
    bool m_first_signal_seen { false };
};

// The stream's error callback: the library's text goes to the pages as "voxtral:capture-error".
void on_capture_stream_error(Emit const& emit, std::string const& message);

// A float as a JSON number (shortest form that reads back).
std::string json_number(double value);
std::string json_number(float value);
// A text as a JSON string.
std::string json_string(std::string_view text);

} // namespace zv::audio
