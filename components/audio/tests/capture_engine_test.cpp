// The capture engine through its commands, on the file-fed device, with the engine's long timers
// sped up: press hand-over, watchdog, idle releases, device swap and the failure texts.
#include "engine_fixture.hpp"

namespace zv::audio {

using namespace std::chrono_literals;
using test_support::EngineTest;

// The answer when there is nothing to adopt, compared as text, so its key order and its nulls
// count as well as its values.
constexpr char const* k_not_adopted
    = R"({"adopted":false,"capture_start_delay_ms":null,"capture_start_age_ms":null,"pcm":[]})";

// The second pass shows that an adoption finding no press leaves no state behind that would change
// the next answer.
TEST_F(EngineTest, AdoptWithoutPressAdoptsNothingTwice)
{
    start("silence");
    for (int i = 0; i < 2; ++i) {
        auto adopted = call("audio_capture_adopt_dictation_press");
        ASSERT_TRUE(adopted.ok);
        EXPECT_EQ(adopted.payload, k_not_adopted);
    }
}

TEST_F(EngineTest, PressNotAllowedChangesNothing)
{
    start("silence");
    uint64_t generation = capture_control().press_generation.load();
    auto pressed = start_capture_for_dictation_press(*app);
    // Two levels are checked: the call itself succeeded, and the value inside says that no press
    // capture began. A refused press is thus a plain false and not an error.
    ASSERT_TRUE(pressed);
    EXPECT_FALSE(*pressed);
    // The press generation is what the watchdog compares to tell an old press from a newer one, so
    // a refused press must not advance it.
    EXPECT_EQ(capture_control().press_generation.load(), generation);
    EXPECT_TRUE(device_name().is_null());
}

TEST_F(EngineTest, StartAndStopWithoutThreadFailButCountAsActivity)
{
    start("silence");
    for (auto name : { "audio_capture_start", "audio_capture_stop" }) {
        uint64_t before = activity_counter().load();
        auto answer = call(name);
        // Neither command opens a stream by itself: without an engine thread from an earlier warm,
        // both are refused with the same text.
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, "capture non démarrée (warm requis)");
        // The counter moves by exactly one even though the command failed, because any sign of
        // life from a page puts off the idle release.
        EXPECT_EQ(activity_counter().load(), before + 1);
    }
}

TEST_F(EngineTest, OpeningFailuresNameTheirCause)
{
    struct Row {
        std::string input;
        std::string text;
    };
    // The second row's text holds two causes: the error of the retry made with the configuration
    // cache invalidated, then the error of the first try. Here both are the same unsupported
    // format.
    for (auto const& row : { Row { "none", "aucun périphérique d'entrée audio" },
             Row { "fmt:i32",
                 "build (retry cache invalidé) : format d'échantillon non supporté : I32 / initial : format "
                 "d'échantillon non supporté : I32" } }) {
        SCOPED_TRACE(row.input);
        // The app is started in the first pass and kept; later rows replace just its input, so
        // they also run after earlier failed opens.
        if (!app)
            start(row.input);
        use_input(row.input);
        for (auto name : { "audio_capture_warm", "audio_capture_start_cold" }) {
            auto answer = call(name);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.payload, row.text);
        }
        // A failed open must leave no thread behind that a plain start could reach.
        EXPECT_EQ(call("audio_capture_start").payload, "capture non démarrée (warm requis)");
    }
    // A library name that cannot be loaded stands for a machine without PortAudio. Warm and probe
    // must both report it as an unavailable microphone.
    set_input_host(make_portaudio_host("libportaudio-absent.so.2"));
    EXPECT_EQ(call("audio_capture_warm").payload, "micro indisponible : libportaudio introuvable");
    EXPECT_EQ(
        call("audio_input_probe", R"({"durationMs":300})").payload, "micro indisponible : libportaudio introuvable");
}

TEST_F(EngineTest, WarmReportsItsStepsAndNamesTheDevice)
{
    start("name=Micro test;silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    EXPECT_EQ(device_name(), "Micro test");
    auto timings = texts("voxtral:capture-timing");
    // An assertion and not an expectation, because the next lines index the first two texts.
    ASSERT_GE(timings.size(), 2u);
    // Only the fixed start of one text and the fixed end of the other are compared; what lies
    // between is left open.
    EXPECT_TRUE(timings[0].starts_with("stream_built enum=")) << timings[0];
    EXPECT_TRUE(timings[1].ends_with("capture_immediately=false")) << timings[1];
    // A warm on the same device keeps the stream.
    ASSERT_TRUE(call("audio_capture_warm").ok);
    // An unchanged count of timing texts is the evidence that the second warm built nothing: a new
    // stream would have added its own.
    EXPECT_EQ(texts("voxtral:capture-timing").size(), timings.size());
    ASSERT_TRUE(call("audio_capture_release").ok);
    EXPECT_TRUE(device_name().is_null());
}

TEST_F(EngineTest, ChangedDefaultDeviceRebuildsTheStream)
{
    // This input names its device "silence" when first opened and "Casque USB" at the next warm,
    // which is how a changed system default looks to the engine.
    start("rename=Casque USB;silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    EXPECT_EQ(device_name(), "silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    EXPECT_EQ(device_name(), "Casque USB");
    auto timings = texts("voxtral:capture-timing");
    // The text is searched for in the whole list, since the rebuild that follows it can report its
    // own steps afterwards.
    EXPECT_NE(std::find(timings.begin(), timings.end(), "device_swap built=silence now=Casque USB -> rebuild"),
        timings.end());
    // After the rebuild the cache must hold a configuration again, so that a swap does not leave
    // it empty.
    EXPECT_TRUE(capture_control().input_config_cache.lock().has_value());
}

TEST_F(EngineTest, StreamErrorsReachThePages)
{
    start("error=20;silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    // The error arrives from another thread, so the test waits for it before indexing the list.
    EXPECT_TRUE(wait_until([&] { return !events("voxtral:capture-error").empty(); }));
    EXPECT_EQ(texts("voxtral:capture-error")[0], "A backend-specific error has occurred: erreur de flux simulée");
    ASSERT_TRUE(call("audio_capture_release").ok);

    // The release above matters: with the old stream still open, a warm could keep it and the new
    // input would never be used.
    use_input("unplug=20;silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    // Events pile up over the whole test: one from the first input and one from the unplugged
    // device make two, and the new text is at index 1.
    EXPECT_TRUE(wait_until([&] { return events("voxtral:capture-error").size() == 2; }));
    EXPECT_EQ(texts("voxtral:capture-error")[1],
        "The requested device is no longer available. For example, it has been unplugged.");
    // With no default device left the stream is kept as it is; a new one cannot be opened.
    EXPECT_TRUE(call("audio_capture_warm").ok);
    ASSERT_TRUE(call("audio_capture_release").ok);
    // Once the kept stream is released, the warm that succeeded a moment ago has to open a device
    // and finds none.
    EXPECT_EQ(call("audio_capture_warm").payload, "aucun périphérique d'entrée audio");
}

TEST_F(EngineTest, WedgedDeviceFailsTheOpenAfterTenSecondsAndItsThreadEnds)
{
    // The device stalls for longer than the open's ten engine seconds, so the command has to
    // answer while the opening thread is still stuck.
    start("stall=400;silence");
    auto answer = call("audio_capture_warm");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "ouverture du micro : pas de réponse du périphérique (10 s)");
    // The control lock is free again, and the late stream is dropped when its thread replies.
    EXPECT_EQ(call("audio_capture_start").payload, "capture non démarrée (warm requis)");
    // The command left its thread behind; the count reaching zero shows that this thread ends by
    // itself once the device replies.
    EXPECT_TRUE(wait_until([] { return engine_threads_running() == 0; }));
    // The late stream was never given to a page, so dropping it must not be announced as a
    // release.
    EXPECT_TRUE(events("voxtral:capture-released").empty());
}

TEST_F(EngineTest, PoisonedControlLockFailsCommandsAndThePress)
{
    start("silence");
    // Writing the flag directly, and not through audio_capture_set_press_allowed, allows the press
    // without first preparing a dormant stream.
    capture_control().press_allowed = true;
    capture_control().control_sender.poison();
    for (auto name : { "audio_capture_warm", "audio_capture_start_cold", "audio_capture_start", "audio_capture_stop",
             "audio_capture_release" })
        EXPECT_EQ(call(name).payload, "mutex contrôle empoisonné") << name;
    auto pressed = start_capture_for_dictation_press(*app);
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error().message, "mutex contrôle empoisonné");
    // The failed press must also take back its buffering flag: left true, it would hold later
    // chunks in the press buffer instead of sending them as events.
    EXPECT_FALSE(capture_control().press.press_buffering.load());
    // Asking for the device name still works, so it does not depend on the poisoned control lock.
    EXPECT_TRUE(call("audio_capture_device_name").ok);
}

TEST_F(EngineTest, PressAgainstThePagesStreamFailsAndLeavesItAlone)
{
    start("silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    capture_control().press_allowed = true;
    auto pressed = start_capture_for_dictation_press(*app);
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error().message, "micro déjà possédé par un autre client");
    EXPECT_FALSE(capture_control().press.press_buffering.load());
    EXPECT_EQ(device_name(), "silence");
    // The pages' stream survived the refused press: a plain start, which needs a running thread,
    // is accepted.
    EXPECT_TRUE(call("audio_capture_start").ok);
}

TEST_F(EngineTest, AdoptedPressHandsOverItsAudioThenEventsFlow)
{
    start("silence", 1);
    capture_control().press_allowed = true;
    auto pressed = start_capture_for_dictation_press(*app);
    ASSERT_TRUE(pressed) << pressed.error().message;
    EXPECT_TRUE(*pressed);
    // More than one chunk of 320 ms is held back while the popup loads.
    std::this_thread::sleep_for(800ms);
    // While the press is waiting for adoption neither its audio nor its start may reach the pages;
    // both are handed over in the adoption's answer.
    EXPECT_TRUE(events("voxtral:pcm").empty());
    EXPECT_TRUE(events("voxtral:capture-start").empty());
    auto adopted = nlohmann::json::parse(call("audio_capture_adopt_dictation_press").payload);
    EXPECT_EQ(adopted["adopted"], true);
    // One chunk is 320 ms at 16 kHz, 5120 samples, so the wait of 800 ms leaves time for at least
    // one to be held.
    EXPECT_GE(adopted["pcm"].size(), 5120u);
    EXPECT_TRUE(adopted["capture_start_delay_ms"].is_number());
    EXPECT_TRUE(adopted["capture_start_age_ms"].is_number());
    // Adoption ends the buffering, and chunks completed from then on go out as events.
    EXPECT_TRUE(wait_until([&] { return !events("voxtral:pcm").empty(); }));
    // A press can be adopted once; the second call gets the same answer as if there had been none.
    EXPECT_EQ(call("audio_capture_adopt_dictation_press").payload, k_not_adopted);
}

TEST_F(EngineTest, UnadoptedPressIsReleasedAfterFiveSecondsAndTheDormantStreamReturns)
{
    start("silence");
    // Allowing presses through the command also makes the engine prepare a dormant stream, which
    // the press below then takes over.
    ASSERT_TRUE(call("audio_capture_set_press_allowed", R"({"allowed":true})").ok);
    // The thread names its device before it builds the stream: wait for the stream itself.
    ASSERT_TRUE(wait_until([&] {
        auto timings = texts("voxtral:capture-timing");
        return !timings.empty() && timings.back() == "stream_prepared_dormant";
    }));
    EXPECT_EQ(device_name(), "silence");
    auto pressed = start_capture_for_dictation_press(*app);
    ASSERT_TRUE(pressed && *pressed);
    ASSERT_TRUE(wait_until([&] { return !events("voxtral:capture-released").empty(); }));
    // Comparing the whole list proves that there was one release and that it came from the
    // watchdog.
    EXPECT_EQ(texts("voxtral:capture-released"), std::vector<std::string> { "popup_not_adopted" });
    EXPECT_FALSE(capture_control().press.press_buffering.load());
    // Press capture is still allowed: a new dormant stream waits for the next press.
    EXPECT_TRUE(wait_until([&] { return !device_name().is_null() && capture_control().dormant_prewarm.load(); }));
}

TEST_F(EngineTest, SecondPressEndsTheFirstOnesHandOver)
{
    start("silence");
    capture_control().press_allowed = true;
    // An error and a plain false both become false here, so the assertion accepts only a press
    // that really began.
    ASSERT_TRUE(start_capture_for_dictation_press(*app).value_or(false));
    auto second = start_capture_for_dictation_press(*app);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "micro déjà possédé par un autre client");
    EXPECT_FALSE(capture_control().press.press_buffering.load());
    // The audio held for the first press is thrown away with its hand-over, so a later adoption
    // cannot receive it.
    EXPECT_TRUE((*capture_control().press.press_buffer.lock())->empty());
    // The first press's watchdog finds a newer generation and releases nothing; its stream goes
    // on capturing, now to the pages.
    engine_wait(8);
    // Eight engine seconds are well past the watchdog's five, so a release by the first press
    // would have shown by now.
    EXPECT_TRUE(events("voxtral:capture-released").empty());
    EXPECT_EQ(device_name(), "silence");
    EXPECT_TRUE(wait_until([&] { return !events("voxtral:pcm").empty(); }));
}

TEST_F(EngineTest, StreamWithoutKeepaliveIsReleasedAsClientGone)
{
    struct Row {
        char const* command;
        double not_before_s;
    };
    // A cold start gets a longer grace than a warm: its stream must be held for at least 150
    // engine seconds, against 90.
    for (auto row : { Row { "audio_capture_warm", 90 }, Row { "audio_capture_start_cold", 150 } }) {
        SCOPED_TRACE(row.command);
        if (!app)
            start("silence");
        {
            std::lock_guard lock(park_mutex);
            // Emptied for each row, so that the single entry expected below belongs to this row.
            // The lock is given up before the waits and taken again for the checks.
            park.clear();
        }
        // The app and its events are shared by both rows, so a new release is recognised by a
        // growing count.
        size_t released_before = events("voxtral:capture-released").size();
        // Read before the command, so the measured time includes the opening; only the lower bound
        // is checked.
        auto opened = engine_now();
        ASSERT_TRUE(call(row.command).ok);
        ASSERT_TRUE(wait_until([&] { return events("voxtral:capture-released").size() > released_before; }, 10s));
        EXPECT_GE(std::chrono::duration<double>(engine_now() - opened).count(), row.not_before_s);
        EXPECT_EQ(texts("voxtral:capture-released").back(), "client_gone");
        EXPECT_TRUE(device_name().is_null());
        std::lock_guard lock(park_mutex);
        ASSERT_EQ(park.size(), 1u);
        EXPECT_EQ(park[0].first, "mic_device_orphan_released");
        auto detail = park[0].second;
        EXPECT_EQ(detail["reason"], "client_gone");
        EXPECT_EQ(detail["keeps_mic_warm"], true);
        // The record carries the two limits themselves, the same in both rows, while held_s is the
        // time this stream was held.
        EXPECT_EQ(detail["no_capture_max_s"], 180);
        EXPECT_EQ(detail["client_gone_idle_s"], 90);
        EXPECT_GE(detail["held_s"].get<int>(), 0);
    }
    EXPECT_TRUE(texts("voxtral:capture-timing").back().starts_with("device_released reason=client_gone held_s="));
}

TEST_F(EngineTest, KeptAliveStreamIsReleasedForNoCaptureOutsidePublicAndDev)
{
    start("silence");
    for (auto label : { "bridge", "slot", "unknown", "public", "dev" }) {
        SCOPED_TRACE(label);
        set_app_label(label);
        size_t released_before = events("voxtral:capture-released").size();
        ASSERT_TRUE(call("audio_capture_warm").ok);
        // These two labels are exempt from the no-capture limit; every other label in the list,
        // "unknown" included, is subject to it.
        bool keeps_warm = std::string(label) == "public" || std::string(label) == "dev";
        bool released = false;
        // Up to 25 rounds of 10 engine seconds make 250, which passes the 180 second limit for a
        // stream that never captures.
        for (int i = 0; i < 25 && !released; ++i) {
            // A sign of life every 10 seconds stays far below the 90 second idle limit, so a
            // release seen here can only come from the lack of capture.
            activity_counter().fetch_add(1);
            engine_wait(10);
            released = events("voxtral:capture-released").size() > released_before;
        }
        EXPECT_EQ(released, !keeps_warm);
        if (released) {
            EXPECT_EQ(texts("voxtral:capture-released").back(), "idle_no_capture");
        }
        ASSERT_TRUE(call("audio_capture_release").ok);
        // The old thread must be gone before the next label warms, or its stream could be mistaken
        // for the new one.
        EXPECT_TRUE(wait_until([] { return engine_threads_running() == 0; }));
    }
}

TEST_F(EngineTest, DormantStreamIsNeverReleasedForIdleness)
{
    start("silence");
    set_app_label("bridge");
    ASSERT_TRUE(call("audio_capture_set_press_allowed", R"({"allowed":true})").ok);
    ASSERT_TRUE(wait_until([&] { return !device_name().is_null(); }));
    // The label is one whose warmed stream would be released; 300 engine seconds without a
    // keepalive pass both the 90 and the 180 second limits.
    engine_wait(300);
    EXPECT_TRUE(events("voxtral:capture-released").empty());
    EXPECT_EQ(device_name(), "silence");
}

TEST_F(EngineTest, KeepaliveDuringTheIdleReleaseWins)
{
    start("silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    {
        // The page's keepalive lands while the thread waits for the control lock to release.
        auto held = capture_control().control_sender.lock();
        // Past 90 seconds the release is due, but the thread cannot get the lock held here. The
        // activity below comes before the lock is freed, so the thread has to look at the counter
        // again once it has it.
        engine_wait(100);
        activity_counter().fetch_add(1);
    }
    engine_wait(30);
    EXPECT_TRUE(events("voxtral:capture-released").empty());
    EXPECT_EQ(device_name(), "silence");
    // A poisoned control lock makes the thread give up its idle release too.
    capture_control().control_sender.poison();
    // With the 30 seconds above this passes the idle limit again, so the thread does try to
    // release and meets the poison.
    engine_wait(130);
    EXPECT_TRUE(events("voxtral:capture-released").empty());
    capture_control().control_sender.clear_poison();
    // The idle time started again at the lost race.
    EXPECT_TRUE(wait_until([&] { return !events("voxtral:capture-released").empty(); }));
}

TEST_F(EngineTest, CapturedFileReachesThePagesAsChunksThenTheTail)
{
    start("silence", 1);
    ASSERT_TRUE(call("audio_capture_warm").ok);
    // Gives the ring some audio from before the start, so that the start has something to trim.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(call("audio_capture_start").ok);
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(call("audio_capture_stop").ok);
    // The tail-done event is sent last, so once it is there every pcm event of this capture has
    // arrived too.
    ASSERT_TRUE(wait_until([&] { return !events("voxtral:pcm-tail-done").empty(); }));
    EXPECT_EQ(events("voxtral:capture-start").size(), 1u);
    // A buffer that ended just before the start moment drops the ring and the next one starts.
    EXPECT_TRUE(texts("voxtral:capture-trim").back().starts_with("ring_samples="));
    size_t samples = 0;
    for (auto const& chunk : events("voxtral:pcm"))
        samples += chunk.size();
    // 0.7 s of capture at 16 kHz, give or take the scheduling of the two commands.
    EXPECT_NEAR(double(samples), 11200.0, 1600.0);
    // A stop while not capturing still succeeds.
    EXPECT_TRUE(call("audio_capture_stop").ok);
}
} // namespace zv::audio
