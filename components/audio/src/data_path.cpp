/*
 * Carries each microphone buffer from the mono mix to the emitted events. `process_mono` first
 * feeds the ring and the level meter, then settles a pending stop, then a pending start, and
 * otherwise resamples the buffer. Finished chunks go either to the press buffer or out as
 * "voxtral:pcm". Other threads steer this only through the atomics in `StreamShared` and the
 * locked cells of `PressHandover`; the remaining state belongs to the callback. Times are
 * microseconds since `thread_started_at`, with -1 for an unset start or stop moment.
 */
#include "data_path.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zv::audio {

namespace {

    constexpr uint64_t k_u64_max = std::numeric_limits<uint64_t>::max();

    uint64_t sat_u64(double v)
    {
        // Written as a negation so that NaN, which fails every comparison, also gives 0.
        if (!(v > 0))
            return 0;
        if (v > 1.8446744073709552e19)
            return k_u64_max;
        return uint64_t(v);
    }
    // Compares against the room left above `b`, so the test itself cannot wrap.
    uint64_t sat_add(uint64_t a, uint64_t b) { return a > k_u64_max - b ? k_u64_max : a + b; }
    // Floors at 0: 5 - 8 gives 0, not a huge wrapped value.
    uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

} // namespace

int64_t whole_us(SteadyClock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

double elapsed_ms(SteadyClock::duration d) { return std::chrono::duration<double>(d).count() * 1000.0; }

// JSON has no NaN or infinity, so those become null.
std::string json_number(double value) { return std::isfinite(value) ? fmt::format("{}", value) : "null"; }
std::string json_number(float value) { return std::isfinite(value) ? fmt::format("{}", value) : "null"; }
std::string json_string(std::string_view text)
{
    // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw, here inside an audio
    // callback.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CaptureDataPath::CaptureDataPath(Emit emit, std::shared_ptr<StreamShared> shared, PressHandover& press, double rate_hz,
    size_t channel_count, std::string latency_key)
    : m_emit(std::move(emit))
    , m_shared(std::move(shared))
    , m_press(press)
    , m_rate_hz(rate_hz)
    , m_channel_count(std::max<size_t>(channel_count, 1))
    , m_step(rate_hz / 16000.0)
    , m_latency_key(std::move(latency_key))
    , m_level_block(uint64_t(std::max(rate_hz / 30.0, 1.0)))
{
    // About 341 ms of audio, some 16,368 samples at 48 kHz. At least one slot is kept because the
    // ring indices are taken modulo this size. The pre-roll reserves the same capacity, so copying
    // a full ring does not reallocate.
    size_t capacity = size_t(std::max(0.341 * rate_hz, 1.0));
    m_ring.assign(capacity, 0.0f);
    m_preroll.reserve(capacity);
    m_chunk.assign(k_chunk_samples, 0);
    m_mono.reserve(2048);
}

void CaptureDataPath::emit(std::string_view event, std::string payload) { m_emit(event, std::move(payload)); }

uint64_t CaptureDataPath::duration_us(uint64_t samples) const
{
    // 480 samples at 48 kHz give 10,000 µs.
    return sat_u64(std::round(double(samples) * 1'000'000.0 / m_rate_hz));
}

void CaptureDataPath::process_mono(Instant now, double latency_s)
{
    auto since_start = now - m_shared->thread_started_at;
    if (!m_first_callback_seen) {
        m_first_callback_seen = true;
        emit("voxtral:capture-timing", json_string(fmt::format("first_cb={:.1f}ms", elapsed_ms(since_start))));
    }
    if (!m_first_signal_seen) {
        // Anything up to 0.0001 counts as silence here; the scan stops running once a signal was
        // seen.
        if (std::any_of(m_mono.begin(), m_mono.end(), [](float x) { return std::fabs(x) > 0.0001f; })) {
            m_first_signal_seen = true;
            emit("voxtral:capture-timing", json_string(fmt::format("first_nonzero={:.1f}ms", elapsed_ms(since_start))));
        }
    }
    // Read once, so the whole buffer is handled under one state even if the flag flips meanwhile.
    bool capturing = m_shared->capturing.load();

    // The ring is fed even when not capturing, which is what makes a pre-roll possible. It must
    // come before the start handling, because `capture_start` expects the current buffer to be in
    // the ring.
    for (float x : m_mono) {
        m_ring[m_ring_write_index] = x;
        m_ring_write_index = (m_ring_write_index + 1) % m_ring.size();
        if (m_ring_fill < m_ring.size())
            ++m_ring_fill;
    }

    if (capturing) {
        for (float x : m_mono)
            m_level_sum_sq += double(x * x);
        m_level_count += m_mono.size();
        // Checked once per buffer, so blocks end on buffer boundaries: at 48 kHz the block is 1600
        // samples, and 1024-frame buffers give a level every 2048.
        if (m_level_count >= m_level_block) {
            emit("voxtral:level", json_number(float(std::sqrt(m_level_sum_sq / double(m_level_count)))));
            m_level_sum_sq = 0;
            m_level_count = 0;
        }
    }

    uint64_t now_us = uint64_t(std::max<int64_t>(whole_us(since_start), 0));
    if (m_shared->stop_pending.load()) {
        int64_t stop_at = m_shared->stop_at_us.load();
        // The start is taken out along with the stop to tell the cases apart. A plain stop with a
        // known moment goes to `tail_cut`, which may need several buffers. If capture is on again,
        // the new start is put back and the old capture is flushed at once. If it is off, the
        // start was stopped before a buffer served it and is dropped.
        bool was_start_pending = m_shared->start_pending.exchange(false);
        if (stop_at != -1 && !was_start_pending && !capturing) {
            tail_cut(now_us, latency_s);
            return;
        }
        if (capturing && was_start_pending)
            m_shared->start_pending = true;
        m_shared->stop_pending = false;
        m_shared->stop_at_us = -1;
        flush_capture_tail();
    }
    if (!capturing)
        return;
    // The exchange consumes the request, so one start is served once unless `capture_start`
    // re-arms it.
    if (m_shared->start_pending.exchange(false)) {
        capture_start(now, now_us, latency_s);
        return;
    }
    resample_and_chunk(m_mono);
}

// Keeps what was captured before the stop moment; buffers captured wholly before it pass whole.
void CaptureDataPath::tail_cut(uint64_t now_us, double latency_s)
{
    uint64_t latency_us = sat_u64(latency_s * 1'000'000.0);
    uint64_t stop_us = uint64_t(m_shared->stop_at_us.load());
    uint64_t n = m_mono.size();
    uint64_t dur_us = duration_us(n);
    uint64_t first_us = sat_sub(now_us, latency_us);
    // A buffer cannot end later than now. With now 1,000,000, 10,000 µs of audio and a latency of
    // 4,000, the end is clipped from 1,006,000 to 1,000,000 and the start becomes 990,000.
    uint64_t buf_start = sat_sub(std::min(sat_add(first_us, dur_us), now_us), dur_us);
    uint64_t buf_end = sat_add(buf_start, dur_us);
    uint64_t keep = n;
    bool stop_inside = buf_end > stop_us;
    // For a buffer starting at 970,000 and a stop at 974,000, 48 kHz keeps 192 samples. A stop
    // before the buffer's start keeps none and still finishes the cut.
    if (stop_inside)
        keep = std::min(n, sat_u64(std::round(m_rate_hz * double(sat_sub(stop_us, buf_start)) / 1'000'000.0)));
    resample_and_chunk(std::span<float const>(m_mono.data(), keep));
    m_kept_after_stop += keep;
    m_blocks_after_stop += 1;
    // The stop stays pending, so the next buffer comes back here; the two counters add up across
    // these calls.
    if (!stop_inside)
        return;
    emit("voxtral:capture-timing",
        json_string(fmt::format("tail_cut rescued_ms={:.2f} blocks_after_stop={} cut_in_block={}/{} "
                                "{}_latency_ms={:.2f} release_to_cut_cb_ms={:.2f}",
            double(m_kept_after_stop) / m_rate_hz * 1000.0, m_blocks_after_stop, keep, n, m_latency_key,
            double(latency_us) / 1000.0, double(sat_sub(now_us, stop_us)) / 1000.0)));
    m_kept_after_stop = 0;
    m_blocks_after_stop = 0;
    m_shared->stop_pending = false;
    m_shared->stop_at_us = -1;
    flush_capture_tail();
}

// Prepends the part of the ring captured from the start moment on.
void CaptureDataPath::capture_start(Instant now, uint64_t now_us, double latency_s)
{
    m_resample_pos = 0;
    double latency_ms = latency_s * 1000.0;
    uint64_t latency_us = sat_u64(std::max(latency_ms * 1000.0, 0.0));
    uint64_t first_us = sat_sub(now_us, latency_us);
    uint64_t buf_end = std::min(sat_add(first_us, duration_us(m_mono.size())), now_us);
    // The ring ends with the current buffer, so its oldest sample lies one ring length before
    // `buf_end`.
    uint64_t ring_start = sat_sub(buf_end, duration_us(m_ring_fill));

    // The pre-roll snapshot: the ring without what was captured before `start_at_us`.
    int64_t start_at = m_shared->start_at_us.load();
    size_t count = std::min(m_ring_fill, m_ring.size());
    size_t trimmed = 0;
    // Rounded up so that no sample from before the start slips in. With a full ring at 48 kHz
    // ending at 980,000, the ring starts at 639,000; a start at 900,000 trims 12,528 samples and
    // keeps 3,840, or 80 ms.
    if (start_at != -1 && ring_start < uint64_t(start_at))
        trimmed = size_t(std::min<uint64_t>(
            count, sat_u64(std::ceil(double(uint64_t(start_at) - ring_start) * m_rate_hz / 1'000'000.0))));
    // The ring size is added first to keep the unsigned difference from wrapping. In a ring of 10
    // with 3 samples written, this gives (10 + 3 - 3) % 10 = 0.
    size_t oldest = (m_ring.size() + m_ring_write_index - count) % m_ring.size();
    m_preroll.clear();
    for (size_t i = trimmed; i < count; ++i)
        m_preroll.push_back(m_ring[(oldest + i) % m_ring.size()]);

    // Everything in the ring predates the start, so the request is re-armed and the next buffer
    // tries again.
    if (m_preroll.empty() && !m_mono.empty()) {
        m_shared->start_pending = true;
        emit("voxtral:capture-trim", json_string(fmt::format("dropped_full_ring samples={}", m_ring_fill)));
        return;
    }
    uint64_t first_kept_us = sat_add(ring_start, duration_us(trimmed));
    double age_ms = double(sat_sub(now_us, first_kept_us)) / 1000.0;

    // While a press is being buffered, the start's age is not emitted; its timing is stored for
    // the hand-over instead.
    if (!m_press.press_buffering.load()) {
        emit("voxtral:capture-start", json_number(age_ms));
    } else {
        if (auto delay = m_press.capture_start_delay_ms.lock()) {
            std::optional<double> value;
            // Time from the press to the first kept sample: a press 110 ms ago and an age of 100
            // ms give 10 ms.
            if (auto press_at = m_press.press_at.lock(); press_at && **press_at)
                value = elapsed_ms(now - ***press_at) - age_ms;
            **delay = value;
        }
        if (auto started = m_press.capture_started_at.lock()) {
            auto age
                = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double, std::milli>(age_ms));
            // An age reaching back past the clock's epoch stores no start time.
            if (now.time_since_epoch() >= age)
                **started = now - age;
            else
                **started = std::nullopt;
        }
    }
    emit("voxtral:capture-trim",
        json_string(fmt::format(
            "ring_samples={} trimmed_ms={:.2f} trimmed_samples={} first_kept_age_ms={:.2f} {}_latency_ms={:.2f}",
            m_ring_fill, double(trimmed) / m_rate_hz * 1000.0, trimmed, age_ms, m_latency_key, latency_ms)));
    // The pre-roll already contains the current buffer, which is why `process_mono` returns right
    // after this call; resampling `m_mono` too would send it twice.
    resample_and_chunk(m_preroll);
}

// Picks the sample at the truncated position, without interpolation. At 48 kHz the step is 3, at
// 44.1 kHz it is 2.75625 and takes indices 0, 2, 5, 8, 11.
void CaptureDataPath::resample_and_chunk(std::span<float const> run)
{
    size_t n = run.size();
    uint64_t index = sat_u64(m_resample_pos);
    while (index < n) {
        float x = std::clamp(run[index], -1.0f, 1.0f);
        // Two factors, so that -1 reaches -32768 and +1 reaches 32767 without overflowing.
        float y = x < 0 ? x * 32768.0f : x * 32767.0f;
        m_chunk[m_chunk_fill++] = int16_t(std::clamp(y, -32768.0f, 32767.0f));
        if (m_chunk_fill == k_chunk_samples)
            send_chunk(k_chunk_samples);
        m_resample_pos += m_step;
        index = sat_u64(m_resample_pos);
    }
    // Carries the phase into the next run: with step 3, 512 samples end at position 513, so the
    // next run starts at index 1.
    m_resample_pos -= double(n);
}

void CaptureDataPath::send_chunk(size_t count)
{
    std::span<int16_t const> samples(m_chunk.data(), count);
    // Reset before delivery; the span still reads the samples, as nothing refills the chunk until
    // this returns.
    m_chunk_fill = 0;
    if (append_press_buffer(samples))
        return;
    std::string text;
    // Six characters for "-32768" plus a comma per sample, and two brackets, so the text does not
    // regrow.
    text.reserve(count * 7 + 2);
    text.push_back('[');
    for (size_t i = 0; i < count; ++i) {
        if (i)
            text.push_back(',');
        fmt::format_to(std::back_inserter(text), "{}", samples[i]);
    }
    text.push_back(']');
    emit("voxtral:pcm", std::move(text));
}

void CaptureDataPath::flush_capture_tail()
{
    // The partial chunk goes first, so every sample of the capture has been handed on when
    // "voxtral:pcm-tail-done" is emitted.
    if (m_chunk_fill > 0)
        send_chunk(m_chunk_fill);
    emit("voxtral:level", json_number(0.0f));
    emit("voxtral:pcm-tail-done", "null");
    m_resample_pos = 0;
    m_level_sum_sq = 0;
    m_level_count = 0;
}

bool CaptureDataPath::append_press_buffer(std::span<int16_t const> chunk)
{
    if (!m_press.press_buffering.load())
        return false;
    auto buffer = m_press.press_buffer.lock();
    // Tested again under the lock: if buffering ended since the first test, or the lock failed,
    // the chunk goes out as an event instead.
    if (!buffer || !m_press.press_buffering.load())
        return false;
    (*buffer)->insert((*buffer)->end(), chunk.begin(), chunk.end());
    return true;
}

void on_capture_stream_error(Emit const& emit, std::string const& message)
{
    emit("voxtral:capture-error", json_string(message));
}

} // namespace zv::audio
