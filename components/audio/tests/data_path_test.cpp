// The capture data path over synthetic buffers pushed with chosen instants: each row drives one
// stream's callback state through its buffers and engine moves and checks the events it sent.
#include "data_path.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zv::audio {

using namespace std::chrono_literals;

// One event as the data path sent it; the payload is kept as JSON text, so a string arrives with
// its quotes.
struct Sent {
    std::string event;
    std::string payload;
};

// Runs a data path on the test's own thread, with the test playing both the device and the engine.
// The path's callback captures this object's address, so a Rig has to stay where it was built.
struct Rig {
    Rig(double rate, size_t channels)
        : shared(std::make_shared<StreamShared>())
    {
        // A fixed time base in place of the real clock makes every instant exact, and leaves room
        // for moments before the stream began, such as the press at -40 ms.
        shared->thread_started_at = Instant {} + 1000s;
        path = std::make_unique<CaptureDataPath>(
            [this](std::string_view e, std::string p) {
                sent.push_back({ std::string(e), std::move(p) });
            },
            shared, press, rate, channels, "fichier");
    }

    Instant at_ms(double ms) const
    {
        return shared->thread_started_at
            + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double, std::milli>(ms));
    }
    // The size passed on counts samples over all channels, not frames. Without latency a buffer
    // ends at `now_ms`: 480 frames at 48 kHz fed at 110 cover 100..110 ms. With latency its first
    // sample is that old: fed at 30 with 20 ms, it covers 10..20 ms.
    template<typename T> void feed(std::vector<T> const& data, double now_ms, double latency_ms = 0)
    {
        path->on_buffer(data.data(), data.size(), at_ms(now_ms), latency_ms / 1000.0);
    }
    void capture_now()
    {
        // Capturing without a pending start skips the ring trim, so the pcm holds just what is fed
        // from here on.
        shared->capturing = true;
        shared->start_pending = false;
    }
    // The engine's handling of Start at `ms` on the stream's time base.
    void start_at(double ms)
    {
        // The moment is in microseconds since thread_started_at: 55 ms is stored as 55000.
        shared->start_at_us = int64_t(ms * 1000);
        shared->start_pending = true;
        shared->capturing = true;
    }
    void stop_at(double ms)
    {
        // The exchange tells whether a capture was running. If none was, the moment is -1, meaning
        // nothing to cut, yet the stop stays pending because the pages still wait for the
        // tail-done.
        bool was = shared->capturing.exchange(false);
        shared->stop_at_us = was ? int64_t(ms * 1000) : -1;
        shared->stop_pending = true;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto const& s : sent)
            out.push_back(s.event);
        return out;
    }
    std::vector<Sent> of(std::string const& event) const
    {
        std::vector<Sent> out;
        for (auto const& s : sent)
            if (s.event == event)
                out.push_back(s);
        return out;
    }
    // Joins all chunks into one list, so a test sees how many samples were sent but not where one
    // chunk ended.
    std::vector<int> pcm() const
    {
        std::vector<int> out;
        for (auto const& s : of("voxtral:pcm"))
            for (auto v : nlohmann::json::parse(s.payload))
                out.push_back(v.get<int>());
        return out;
    }
    // The events after the last pcm-carrying stretch: the tail's order.
    std::vector<std::string> tail_names() const
    {
        auto all = names();
        // The minimum keeps the start inside the list when fewer than three events were sent.
        return std::vector<std::string>(all.end() - std::min<size_t>(3, all.size()), all.end());
    }

    std::shared_ptr<StreamShared> shared;
    PressHandover press;
    std::vector<Sent> sent;
    // Declared last and so destroyed first: it uses the hand-over and the event list above for as
    // long as it lives.
    std::unique_ptr<CaptureDataPath> path;
};

// Interleaved samples, the right channel 100 above the left, rising by 8 a frame. From -2000 over
// 480 frames the left ends at 1832, so both signs occur and nothing overflows 16 bits.
std::vector<int16_t> stereo_ramp(size_t frames, int base)
{
    std::vector<int16_t> out;
    for (size_t f = 0; f < frames; ++f) {
        out.push_back(int16_t(base + int(f) * 8));
        out.push_back(int16_t(base + int(f) * 8 + 100));
    }
    return out;
}

struct Case {
    std::string name;
    std::function<void()> run;
};

TEST(CaptureDataPath, EdgeCasesOverSyntheticBuffers)
{
    // Each case builds its own Rig, so no ring, counter or flag carries over from one to the next.
    std::vector<Case> cases = {
        { "48 kHz stereo, 480-frame buffers: mean of the channels, every third sample, a level each fourth buffer, "
          "a chunk after 32",
            [] {
                Rig rig(48000, 2);
                rig.capture_now();
                // 31 buffers give 31 * 160 = 4960 output samples, 160 short of a chunk; the buffer
                // after the loop completes it.
                for (int b = 0; b < 31; ++b)
                    rig.feed(stereo_ramp(480, -2000), 10.0 * (b + 1));
                EXPECT_TRUE(rig.of("voxtral:pcm").empty());
                // A level is due after 1600 frames and is sent at the end of a buffer: three
                // buffers have 1440, the fourth 1920. So 31 buffers give 7 levels and the 32nd
                // brings the eighth.
                EXPECT_EQ(rig.of("voxtral:level").size(), 7u);
                rig.feed(stereo_ramp(480, -2000), 320);
                auto pcm = rig.pcm();
                ASSERT_EQ(pcm.size(), 5120u);
                // Output sample k of a buffer is mono sample 3k: (L + R) / 2 = base + 24k + 50.
                for (int k : { 0, 1, 100, 159 }) {
                    float mono = (float(-2000 + 24 * k) / 32768.0f + float(-2000 + 24 * k + 100) / 32768.0f) / 2.0f;
                    // The two signs scale differently and the cast cuts towards zero. For k = 100
                    // the channels are 400 and 500, their mean 450, and 450 * 32767 / 32768
                    // becomes 449.
                    float y = mono < 0 ? mono * 32768.0f : mono * 32767.0f;
                    EXPECT_EQ(pcm[size_t(k)], int(int16_t(y))) << k;
                    // 480 is a multiple of three, so the second buffer is sampled at the same
                    // positions as the first.
                    EXPECT_EQ(pcm[size_t(160 + k)], pcm[size_t(k)]);
                }
                EXPECT_EQ(rig.of("voxtral:level").size(), 8u);
            } },
        { "44.1 kHz in runs of any size: 16000 samples per second, give or take one",
            [] {
                Rig rig(44100, 1);
                rig.capture_now();
                // The fixed seed repeats the same run lengths at every execution.
                std::mt19937 random(7);
                size_t fed = 0;
                double now = 0;
                while (fed < 44100) {
                    // Runs of 1 to 1500 samples, the last one cut so that exactly one second is
                    // fed.
                    size_t n = std::min<size_t>(44100 - fed, 1 + random() % 1500);
                    now += 1000.0 * double(n) / 44100;
                    rig.feed(std::vector<float>(n, 0.25f), now);
                    fed += n;
                }
                // The stop falls on the end of the last run, so the buffer after it triggers the
                // flush without adding samples.
                rig.stop_at(now);
                rig.feed(std::vector<float>(441, 0.25f), now + 10);
                // 44100 / 16000 is not a whole number, so the count may be off by one at the end,
                // but an error at each run's border would add up to far more.
                EXPECT_NEAR(double(rig.pcm().size()), 16000.0, 1.0);
                EXPECT_EQ(rig.tail_names(),
                    (std::vector<std::string> { "voxtral:pcm", "voxtral:level", "voxtral:pcm-tail-done" }));
            } },
        { "an unsigned 16-bit device at rest gives zeros, zero levels and no signal onset",
            [] {
                Rig rig(48000, 2);
                rig.capture_now();
                // 960 values are 480 stereo frames. 32768 is the middle of the unsigned range and
                // has to convert to exactly zero.
                for (int b = 0; b < 40; ++b)
                    rig.feed(std::vector<uint16_t>(960, 32768), 10.0 * (b + 1));
                auto pcm = rig.pcm();
                // Without this check the next one would pass on an empty list.
                ASSERT_FALSE(pcm.empty());
                EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int v) { return v == 0; }));
                for (auto const& level : rig.of("voxtral:level"))
                    EXPECT_EQ(level.payload, "0");
                for (auto const& timing : rig.of("voxtral:capture-timing"))
                    EXPECT_EQ(timing.payload.find("first_nonzero="), std::string::npos);
            } },
        { "a capture stopped 100 samples in: one pcm of 100 values, then level 0, then tail-done",
            [] {
                Rig rig(48000, 1);
                rig.capture_now();
                // 300 samples at 48 kHz leave 100 at 16 kHz, too few for a chunk, so only the
                // flush can send them.
                rig.feed(std::vector<float>(300, 0.5f), 10);
                rig.stop_at(10);
                rig.feed(std::vector<float>(480, 0.5f), 20);
                auto pcm = rig.pcm();
                // 0.5 * 32767 is 16383.5, cut to 16383. The second buffer covers 10..20 ms, wholly
                // after the stop, and adds nothing.
                EXPECT_EQ(pcm, std::vector<int>(100, 16383));
                EXPECT_EQ(rig.tail_names(),
                    (std::vector<std::string> { "voxtral:pcm", "voxtral:level", "voxtral:pcm-tail-done" }));
                EXPECT_EQ(rig.sent[rig.sent.size() - 2].payload, "0");
                EXPECT_EQ(rig.sent.back().payload, "null");
                // The flush consumes the request and resets its moment, or the following buffer
                // would flush again.
                EXPECT_EQ(rig.shared->stop_pending.load(), false);
                EXPECT_EQ(rig.shared->stop_at_us.load(), -1);
            } },
        { "a stop with nothing capturing flushes at the next buffer: no pcm, but the zero level and tail-done",
            [] {
                Rig rig(48000, 1);
                rig.feed(std::vector<float>(480, 0.5f), 10);
                rig.stop_at(10);
                EXPECT_EQ(rig.shared->stop_at_us.load(), -1);
                rig.feed(std::vector<float>(480, 0.5f), 20);
                EXPECT_TRUE(rig.of("voxtral:pcm").empty());
                // With no pcm to send, the event before the zero level is a timing text from the
                // stream's first sound.
                EXPECT_EQ(rig.tail_names(),
                    (std::vector<std::string> { "voxtral:capture-timing", "voxtral:level", "voxtral:pcm-tail-done" }));
            } },
        { "buffers captured before the stop moment pass whole after the request; the one spanning it is cut there",
            [] {
                Rig rig(48000, 1);
                rig.capture_now();
                rig.feed(std::vector<float>(480, 0.5f), 10);
                // The stop at 25 ms is requested before the audio of that moment has been
                // delivered, which the latency of the next two buffers brings about.
                rig.stop_at(25);
                // 20 ms of latency: this buffer covers 10..20 ms, the next 20..30 ms.
                rig.feed(std::vector<float>(480, 0.5f), 30, 20);
                EXPECT_TRUE(rig.of("voxtral:pcm-tail-done").empty());
                rig.feed(std::vector<float>(480, 0.5f), 40, 20);
                // The buffer before the stop gives 160 samples and the one covering 10..20 ms
                // another 160. The one covering 20..30 ms is cut at 25 ms, after 240 of its 480
                // frames, which leaves 80.
                EXPECT_EQ(rig.pcm().size(), 160u + 160u + 80u);
                auto timings = rig.of("voxtral:capture-timing");
                // The rescued 15 ms are the whole 10 ms buffer and the 5 ms before the cut. The
                // cut's callback ran at 40 ms, 15 ms after the stop.
                EXPECT_EQ(nlohmann::json::parse(timings.back().payload).get<std::string>(),
                    "tail_cut rescued_ms=15.00 blocks_after_stop=2 cut_in_block=240/480 fichier_latency_ms=20.00 "
                    "release_to_cut_cb_ms=15.00");
                rig.feed(std::vector<float>(480, 0.5f), 50);
                // A further buffer after the cut must not send a second tail-done.
                EXPECT_EQ(rig.of("voxtral:pcm-tail-done").size(), 1u);
            } },
        { "a start trims the ring to the start moment and prepends the rest",
            [] {
                Rig rig(48000, 1);
                // Nothing is capturing yet, so these 100 ms only fill the ring.
                for (int b = 0; b < 10; ++b)
                    rig.feed(std::vector<float>(480, 0.25f), 10.0 * (b + 1));
                rig.start_at(55);
                rig.feed(std::vector<float>(480, 0.25f), 110);
                auto trim = rig.of("voxtral:capture-trim");
                ASSERT_EQ(trim.size(), 1u);
                // The start's own buffer joins the ring before the trim: 11 * 480 = 5280 samples
                // covering 0..110 ms. Those before 55 ms, 2640 of them, are dropped.
                EXPECT_EQ(nlohmann::json::parse(trim[0].payload).get<std::string>(),
                    "ring_samples=5280 trimmed_ms=55.00 trimmed_samples=2640 first_kept_age_ms=55.00 "
                    "fichier_latency_ms=0.00");
                auto start = rig.of("voxtral:capture-start");
                ASSERT_EQ(start.size(), 1u);
                // The payload is the age of the first kept sample at the callback: 110 - 55 ms.
                EXPECT_DOUBLE_EQ(std::stod(start[0].payload), 55.0);
                rig.stop_at(110);
                rig.feed(std::vector<float>(480, 0.25f), 120);
                // The 2640 kept samples give 880 at 16 kHz; the buffer after the stop adds none.
                EXPECT_EQ(rig.pcm().size(), 880u);
            } },
        { "a start later than the newest ring sample drops the ring and retries on the next buffer",
            [] {
                Rig rig(48000, 1);
                for (int b = 0; b < 3; ++b)
                    rig.feed(std::vector<float>(480, 0.25f), 10.0 * (b + 1));
                rig.start_at(45);
                rig.feed(std::vector<float>(480, 0.25f), 40);
                auto trim = rig.of("voxtral:capture-trim");
                ASSERT_EQ(trim.size(), 1u);
                // Four buffers end at 40 ms, before the start at 45, so all 1920 samples are too
                // old.
                EXPECT_EQ(nlohmann::json::parse(trim[0].payload).get<std::string>(), "dropped_full_ring samples=1920");
                EXPECT_TRUE(rig.of("voxtral:capture-start").empty());
                // The start is not lost with the ring: still pending, it is tried again on the
                // next buffer.
                EXPECT_TRUE(rig.shared->start_pending.load());
                rig.feed(std::vector<float>(480, 0.25f), 50);
                ASSERT_EQ(rig.of("voxtral:capture-start").size(), 1u);
                // The next buffer covers 40..50 ms and is kept from 45, so its first sample is 5
                // ms old.
                EXPECT_DOUBLE_EQ(std::stod(rig.of("voxtral:capture-start")[0].payload), 5.0);
            } },
        { "a start while a press buffers: no capture-start, the press timing recorded, chunks held until buffering "
          "ends",
            [] {
                Rig rig(16000, 1);
                // Set before the start, because the start itself behaves differently during a
                // press: its timing goes to the hand-over instead of to a capture-start event.
                rig.press.press_buffering = true;
                **rig.press.press_at.lock() = rig.at_ms(-40);
                rig.start_at(0);
                rig.feed(std::vector<float>(160, 0.5f), 10);
                EXPECT_TRUE(rig.of("voxtral:capture-start").empty());
                EXPECT_EQ(rig.of("voxtral:capture-trim").size(), 1u);
                auto delay = **rig.press.capture_start_delay_ms.lock();
                ASSERT_TRUE(delay);
                // 50 ms from the press to the callback, the first kept sample 10 ms old.
                EXPECT_NEAR(*delay, 40.0, 1e-6);
                EXPECT_TRUE(**rig.press.capture_started_at.lock());
                for (int b = 0; b < 32; ++b)
                    rig.feed(std::vector<float>(160, 0.5f), 20.0 + 10 * b);
                EXPECT_TRUE(rig.of("voxtral:pcm").empty());
                // The start's buffer and these 32 make 5280 samples: one chunk of 5120 is held and
                // 160 are left in the path.
                EXPECT_EQ((*rig.press.press_buffer.lock())->size(), 5120u);
                rig.press.press_buffering = false;
                for (int b = 0; b < 32; ++b)
                    rig.feed(std::vector<float>(160, 0.5f), 340.0 + 10 * b);
                // The 160 left over and 5120 new samples complete one more chunk, sent as an
                // event. The chunk held earlier is not sent again; it stays in the press buffer
                // for the adoption.
                EXPECT_EQ(rig.pcm().size(), 5120u);
            } },
        { "a poisoned press buffer sends the chunk as an event",
            [] {
                Rig rig(16000, 1);
                rig.capture_now();
                rig.press.press_buffering = true;
                rig.press.press_buffer.poison();
                for (int b = 0; b < 32; ++b)
                    rig.feed(std::vector<float>(160, 0.5f), 10.0 * (b + 1));
                // Buffering is still on, but a chunk that cannot be stored is sent to the pages,
                // so the audio is not lost.
                EXPECT_EQ(rig.pcm().size(), 5120u);
            } },
        { "a device reporting zero channels is mono; extreme values convert to the 16-bit bounds",
            [] {
                // Zero channels must not reach a division: the seven values below are taken as
                // seven mono frames and give seven samples.
                Rig rig(16000, 0);
                rig.capture_now();
                rig.feed(std::vector<float> { 1.0f, 1.5f, -1.0f, -2.0f, 0.5f, -0.5f, 0.0f }, 10);
                rig.stop_at(10);
                rig.feed(std::vector<float>(16, 0.0f), 20);
                // Values beyond full scale stop at the bounds. 0.5 gives 16383, cut from 16383.5,
                // while -0.5 gives exactly -16384, since negative values scale by 32768.
                EXPECT_EQ(rig.pcm(), (std::vector<int> { 32767, 32767, -32768, -32768, 16383, -16384, 0 }));
            } },
        { "the first buffer and the first sound are reported once per stream",
            [] {
                Rig rig(48000, 1);
                rig.feed(std::vector<float>(480, 0.0f), 12.5);
                rig.feed(std::vector<float>(480, 0.01f), 22.5);
                rig.feed(std::vector<float>(480, 0.01f), 32.5);
                auto timings = rig.of("voxtral:capture-timing");
                // Three buffers give two texts: the silent first one reports the callback, the
                // second the first sound, and the third, equally loud, nothing.
                ASSERT_EQ(timings.size(), 2u);
                EXPECT_EQ(timings[0].payload, "\"first_cb=12.5ms\"");
                EXPECT_EQ(timings[1].payload, "\"first_nonzero=22.5ms\"");
                EXPECT_TRUE(rig.of("voxtral:level").empty());
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(CaptureDataPath, RingAndLevelSizesFollowTheRate)
{
    // Both sizes follow from the rate, rounded down: the ring holds 341 ms and a level covers a
    // thirtieth of a second. At 44100 that is 15038.1 and 1470, so 15038 and 1470.
    struct Row {
        double rate;
        size_t ring;
        uint64_t level;
    };
    // The rate of 1 would round both sizes down to zero; they are held at one at least.
    for (auto row : { Row { 8000, 2728, 266 }, Row { 44100, 15038, 1470 }, Row { 48000, 16368, 1600 },
             Row { 96000, 32736, 3200 }, Row { 1, 1, 1 } }) {
        // Declared before the path that uses it, so it outlives the path in each pass.
        PressHandover press;
        CaptureDataPath path(
            [](std::string_view, std::string) {}, std::make_shared<StreamShared>(), press, row.rate, 1, "x");
        EXPECT_EQ(path.ring_capacity(), row.ring) << row.rate;
        EXPECT_EQ(path.level_block(), row.level) << row.rate;
    }
}
} // namespace zv::audio
