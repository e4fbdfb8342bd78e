#include "capture_engine.hpp"

#include <shell/command/keepalive.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <system_error>
#include <thread>

namespace zv::audio {

namespace {

    using namespace std::chrono_literals;

    std::atomic<int> g_threads_running { 0 };
    std::atomic<double> g_time_scale { 1.0 };

    std::mutex g_identity_mutex;
    ParkEventSink g_park_sink;
    std::string g_app_label = "unknown";

    void engine_sleep(std::chrono::nanoseconds engine) { std::this_thread::sleep_for(engine_to_real(engine)); }

    int64_t whole_seconds(Instant::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

    // The capture thread's one-shot init reply. The caller may stop waiting: the thread is then
    // told, when it replies, that nobody holds its sender, and shuts down.
    struct InitReply {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Result<void>> value;
        bool sender_gone { false };
        bool abandoned { false };

        // False when the caller gave up waiting.
        bool send(Result<void> result)
        {
            std::lock_guard lock(mutex);
            if (abandoned)
                return false;
            value = std::move(result);
            cv.notify_all();
            return true;
        }
    };

    // Marks the reply's sending end gone when the thread leaves without replying.
    struct InitReplySender {
        std::shared_ptr<InitReply> reply;
        ~InitReplySender()
        {
            std::lock_guard lock(reply->mutex);
            reply->sender_gone = true;
            reply->cv.notify_all();
        }
    };

    struct ReceiverEnd {
        std::shared_ptr<CommandChannel> channel;
        ~ReceiverEnd() { channel->drop_receiver(); }
    };

    double ms_since(Instant start) { return elapsed_ms(SteadyClock::now() - start); }

    Result<InputConfigCache> default_input_config_cached(InputDevice const& device, bool force)
    {
        auto& control = capture_control();
        auto name = device.name();
        if (!force) {
            if (auto cache = control.input_config_cache.lock();
                cache && **cache && (**cache)->device_name && name && *(**cache)->device_name == *name)
                return ***cache;
        }
        auto config = device.default_input_config();
        if (!config)
            return make_error("config d'entrée par défaut : " + config.error().message);
        InputConfigCache made { name, *config, double(config->sample_rate), size_t(config->channels) };
        if (auto cache = control.input_config_cache.lock())
            **cache = made;
        return made;
    }

    void forget_input_config()
    {
        if (auto cache = capture_control().input_config_cache.lock())
            **cache = std::nullopt;
    }

    Result<std::unique_ptr<InputStream>> build_capture_stream(shell::App& app, InputDevice& device,
        InputConfigCache const& config, std::shared_ptr<StreamShared> const& shared, std::string const& latency_key)
    {
        auto format = config.config.format;
        if (format != SampleFormat::I16 && format != SampleFormat::U16 && format != SampleFormat::F32)
            return make_error(fmt::format("format d'échantillon non supporté : {}", sample_format_name(format)));
        auto emit = app_emitter(app);
        auto path = std::make_shared<CaptureDataPath>(
            emit, shared, capture_control().press, config.sample_rate_hz, config.channel_count, latency_key);
        DataCallback on_data;
        switch (format) {
        case SampleFormat::I16:
            on_data = [path](void const* data, size_t len, BufferTimes const& t) {
                path->on_buffer(static_cast<int16_t const*>(data), len, SteadyClock::now(), t.latency_s());
            };
            break;
        case SampleFormat::U16:
            on_data = [path](void const* data, size_t len, BufferTimes const& t) {
                path->on_buffer(static_cast<uint16_t const*>(data), len, SteadyClock::now(), t.latency_s());
            };
            break;
        default:
            on_data = [path](void const* data, size_t len, BufferTimes const& t) {
                path->on_buffer(static_cast<float const*>(data), len, SteadyClock::now(), t.latency_s());
            };
            break;
        }
        auto stream = device.build_input_stream(config.config, std::move(on_data),
            [emit](std::string const& message) { on_capture_stream_error(emit, message); });
        if (!stream)
            return make_error("build_input_stream : " + stream.error().message);
        return std::move(*stream);
    }

    void capture_thread_main(shell::App& app, ReceiverEnd receiver, InitReplySender init, PrepareOptions options)
    {
        auto& control = capture_control();
        auto emit = app_emitter(app);
        auto shared = std::make_shared<StreamShared>();
        shared->thread_started_at = SteadyClock::now();
        shared->capturing = options.start_now;
        shared->start_pending = options.start_now;
        auto const started = shared->thread_started_at;
        auto host = input_host();

        auto device = host->default_input_device();
        if (!device) {
            init.reply->send(std::unexpected(device.error()));
            return;
        }
        if (!*device) {
            init.reply->send(make_error(k_no_input_device));
            return;
        }
        if (auto name = control.current_device_name.lock())
            **name = (*device)->name().value_or("?");
        double enum_ms = ms_since(started);

        auto config = default_input_config_cached(**device, false);
        if (!config) {
            init.reply->send(std::unexpected(config.error()));
            return;
        }
        double config_ms = ms_since(started) - enum_ms;
        double configured_ms = ms_since(started);

        auto stream = build_capture_stream(app, **device, *config, shared, host->latency_key());
        if (!stream) {
            std::string first = stream.error().message;
            forget_input_config();
            config = default_input_config_cached(**device, true);
            if (!config) {
                init.reply->send(std::unexpected(config.error()));
                return;
            }
            stream = build_capture_stream(app, **device, *config, shared, host->latency_key());
            if (!stream) {
                init.reply->send(make_error(
                    fmt::format("build (retry cache invalidé) : {} / initial : {}", stream.error().message, first)));
                return;
            }
        }
        emit("voxtral:capture-timing",
            json_string(fmt::format("stream_built enum={:.1f}ms config={:.1f}ms build={:.1f}ms cfg_cache={}", enum_ms,
                configured_ms, ms_since(started), config_ms < 1.0 ? "hit" : "miss")));
        device->reset();

        if (!options.play_now) {
            emit("voxtral:capture-timing", json_string("stream_prepared_dormant"));
        } else {
            if (auto played = (*stream)->play(); !played) {
                init.reply->send(make_error("stream.play : " + played.error().message));
                return;
            }
            emit("voxtral:capture-timing",
                json_string(fmt::format("stream_playing play_done={:.1f}ms capture_immediately={}", ms_since(started),
                    options.start_now ? "true" : "false")));
        }
        // A caller that stopped waiting holds no sender: nobody could reach this stream.
        if (!init.reply->send({}))
            return;

        std::string label = current_app_label();
        bool const keeps_mic_warm = label == "public" || label == "dev";
        uint64_t seen = activity_counter().load();
        Instant last_activity_at = engine_now();
        Instant last_capture_at = engine_now();
        bool playing = options.play_now;
        std::optional<std::string> reason;

        for (;;) {
            bool closed = false;
            auto command = receiver.channel->receive_for(engine_to_real(1s), closed);
            if (command && command->kind == CaptureCommand::Kind::Start) {
                if (!playing) {
                    if (auto played = (*stream)->play(); !played) {
                        emit("voxtral:capture-error", json_string("stream.play : " + played.error().message));
                        continue;
                    }
                }
                shared->start_at_us = whole_us(SteadyClock::now() - started);
                shared->start_pending = true;
                shared->capturing = true;
                last_capture_at = last_activity_at = engine_now();
                playing = true;
                continue;
            }
            if (command && command->kind == CaptureCommand::Kind::Stop) {
                bool was = shared->capturing.exchange(false);
                shared->stop_at_us = was ? std::max<int64_t>(whole_us(command->stop_at - started), 0) : -1;
                shared->stop_pending = true;
                last_capture_at = last_activity_at = engine_now();
                continue;
            }
            if (command || closed)
                break;

            // The idle check.
            bool c = shared->capturing.load();
            if (!c && control.dormant_prewarm.load())
                continue;
            if (c)
                last_capture_at = engine_now();
            if (uint64_t now_seen = activity_counter().load(); now_seen != seen) {
                seen = now_seen;
                last_activity_at = engine_now();
            }
            int64_t idle_s = whole_seconds(engine_now() - last_activity_at);
            int64_t quiet_s = whole_seconds(engine_now() - last_capture_at);
            std::string why;
            if (idle_s >= (c ? 150 : 90))
                why = "client_gone";
            else if (c || keeps_mic_warm)
                continue;
            else if (quiet_s >= 180)
                why = "idle_no_capture";
            else
                continue;

            auto sender = control.control_sender.lock();
            if (!sender || activity_counter().load() != seen) {
                sender.reset();
                seen = activity_counter().load();
                last_activity_at = engine_now();
                continue;
            }
            // Only this thread's own sender: a newer stream built meanwhile keeps its device.
            if (**sender && (**sender)->channel() == receiver.channel.get())
                **sender = std::nullopt;
            if (auto name = control.current_device_name.lock())
                **name = std::nullopt;
            forget_input_config();
            reason = why;
            break;
        }

        int64_t held_s = whole_seconds(SteadyClock::now() - started);
        stream->reset();
        if (reason) {
            record_park_event("mic_device_orphan_released",
                { { "reason", *reason }, { "held_s", held_s }, { "keeps_mic_warm", keeps_mic_warm },
                    { "no_capture_max_s", 180 }, { "client_gone_idle_s", 90 } });
            emit("voxtral:capture-timing",
                json_string(fmt::format("device_released reason={} held_s={}", *reason, held_s)));
            emit("voxtral:capture-released", json_string(*reason));
        }
    }

    void clear_press_state(bool clear_press_at, std::optional<Instant> press_at)
    {
        auto& press = capture_control().press;
        if (auto buffer = press.press_buffer.lock())
            (*buffer)->clear();
        if (auto delay = press.capture_start_delay_ms.lock())
            **delay = std::nullopt;
        if (auto started = press.capture_started_at.lock())
            **started = std::nullopt;
        if (clear_press_at) {
            if (auto at = press.press_at.lock())
                **at = press_at;
        }
    }

    void release_popup_not_adopted(shell::App& app, uint64_t generation)
    {
        engine_sleep(5s);
        auto& control = capture_control();
        if (control.press_generation.load() != generation || !control.press.press_buffering.exchange(false))
            return;
        (void)audio_capture_release(app);
        app_emitter(app)("voxtral:capture-released", json_string("popup_not_adopted"));
    }

} // namespace

bool CommandChannel::send(CaptureCommand command)
{
    std::lock_guard lock(m_mutex);
    if (m_receiver_gone)
        return false;
    m_queue.push_back(command);
    m_cv.notify_all();
    return true;
}

std::optional<CaptureCommand> CommandChannel::receive_for(std::chrono::nanoseconds wait, bool& closed)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, wait, [&] { return !m_queue.empty() || m_sender_gone; });
    if (!m_queue.empty()) {
        auto command = m_queue.front();
        m_queue.pop_front();
        return command;
    }
    closed = m_sender_gone;
    return std::nullopt;
}

void CommandChannel::drop_sender()
{
    std::lock_guard lock(m_mutex);
    m_sender_gone = true;
    m_cv.notify_all();
}

void CommandChannel::drop_receiver()
{
    std::lock_guard lock(m_mutex);
    m_receiver_gone = true;
    m_queue.clear();
}

CaptureControl& capture_control()
{
    static CaptureControl control;
    return control;
}

std::atomic<uint64_t>& activity_counter() { return shell::audio_keepalive_counter(); }

void set_engine_time_scale(double scale) { g_time_scale = scale; }

Instant engine_now()
{
    static Instant const base = SteadyClock::now();
    auto real = SteadyClock::now() - base;
    return base + std::chrono::duration_cast<SteadyClock::duration>(real * g_time_scale.load());
}

std::chrono::nanoseconds engine_to_real(std::chrono::nanoseconds engine)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(engine / g_time_scale.load());
}

// Starts a detached, unnamed thread; the failure text is the system's.
Result<void> spawn(std::function<void()> body)
{
    try {
        ++g_threads_running;
        std::thread([body = std::move(body)]() mutable {
            body();
            --g_threads_running;
        }).detach();
        return {};
    } catch (std::system_error const& e) {
        --g_threads_running;
        return make_error(e.what());
    }
}

int engine_threads_running() { return g_threads_running.load(); }

Emit app_emitter(shell::App& app)
{
    return [app = &app](std::string_view event, std::string payload) {
        try {
            app->emit(event, std::move(payload));
        } catch (...) {
        }
    };
}

void set_park_event_sink(ParkEventSink sink)
{
    std::lock_guard lock(g_identity_mutex);
    g_park_sink = std::move(sink);
}

void set_app_label(std::string label)
{
    std::lock_guard lock(g_identity_mutex);
    g_app_label = std::move(label);
}

void record_park_event(std::string event, nlohmann::json detail)
{
    ParkEventSink sink;
    {
        std::lock_guard lock(g_identity_mutex);
        sink = g_park_sink;
    }
    if (sink)
        sink(std::move(event), std::move(detail));
}

std::string current_app_label()
{
    std::lock_guard lock(g_identity_mutex);
    return g_app_label;
}

std::optional<std::string> default_input_device_name()
{
    auto device = input_host()->default_input_device();
    if (!device || !*device)
        return std::nullopt;
    return (*device)->name();
}

Result<void> ensure_capture_thread(shell::App& app, PrepareOptions options)
{
    auto& control = capture_control();
    auto sender = control.control_sender.lock();
    if (!sender)
        return make_error(k_poisoned_control);
    activity_counter().fetch_add(1);

    if (**sender) {
        if (options.exclusive)
            return make_error("micro déjà possédé par un autre client");
        std::optional<std::string> built;
        if (auto name = control.current_device_name.lock())
            built = **name;
        auto now = default_input_device_name();
        if (!built || !now || (*built == *now && *built != "?")) {
            if (options.start_now)
                (void)(**sender)->send({ CaptureCommand::Kind::Start });
            return {};
        }
        app_emitter(app)("voxtral:capture-timing",
            json_string(fmt::format(
                "device_swap built={} now={} -> rebuild", *built, default_input_device_name().value_or("?"))));
        (void)(**sender)->send({ CaptureCommand::Kind::Shutdown });
        **sender = std::nullopt;
        forget_input_config();
    }

    auto channel = std::make_shared<CommandChannel>();
    auto reply = std::make_shared<InitReply>();
    auto started = spawn([&app, channel, reply, options]() mutable {
        capture_thread_main(app, ReceiverEnd { channel }, InitReplySender { reply }, options);
    });
    if (!started)
        return make_error("thread de capture : " + started.error().message);

    CommandSender new_sender(channel);
    std::unique_lock wait(reply->mutex);
    // A wedged audio server must not hold the window and the hot keys for ever.
    if (!reply->cv.wait_for(wait, engine_to_real(k_open_wait), [&] { return reply->value || reply->sender_gone; })) {
        reply->abandoned = true;
        return make_error("ouverture du micro : pas de réponse du périphérique (10 s)");
    }
    if (!reply->value)
        return make_error("init thread audio : receiving on a closed channel");
    if (!*reply->value)
        return std::unexpected(reply->value->error());
    **sender = std::move(new_sender);
    return {};
}

Result<void> capture_control_guard(CaptureCommand command)
{
    auto sender = capture_control().control_sender.lock();
    if (!sender)
        return make_error(k_poisoned_control);
    activity_counter().fetch_add(1);
    if (!**sender)
        return make_error("capture non démarrée (warm requis)");
    if (!(**sender)->send(command))
        return make_error("thread audio mort");
    return {};
}

Result<void> audio_capture_release(shell::App& app)
{
    auto& control = capture_control();
    control.press.press_buffering = false;
    control.press_generation.fetch_add(1);
    clear_press_state(true, std::nullopt);
    {
        auto sender = control.control_sender.lock();
        if (!sender)
            return make_error(k_poisoned_control);
        if (**sender) {
            (void)(**sender)->send({ CaptureCommand::Kind::Shutdown });
            **sender = std::nullopt;
        }
    }
    control.dormant_prewarm = false;
    if (auto name = control.current_device_name.lock())
        **name = std::nullopt;
    schedule_dormant_prewarm(app);
    return {};
}

void schedule_dormant_prewarm(shell::App& app)
{
    auto& control = capture_control();
    if (!control.press_allowed.load() || control.dormant_prewarm.exchange(true))
        return;
    auto started = spawn([&app] {
        if (!ensure_capture_thread(app, { .start_now = false, .exclusive = true, .play_now = false }))
            capture_control().dormant_prewarm = false;
    });
    if (!started) {
        spdlog::warn("[voxtral] pré-chauffage : {}", started.error().message);
        control.dormant_prewarm = false;
    }
}

AdoptedPress adopt_dictation_press()
{
    auto& control = capture_control();
    AdoptedPress out;
    if (!control.press.press_buffering.exchange(false))
        return out;
    control.press_generation.fetch_add(1);
    out.adopted = true;
    if (auto buffer = control.press.press_buffer.lock())
        out.pcm = std::exchange(**buffer, {});
    if (auto delay = control.press.capture_start_delay_ms.lock())
        out.capture_start_delay_ms = std::exchange(**delay, std::nullopt);
    if (auto started = control.press.capture_started_at.lock()) {
        if (auto at = std::exchange(**started, std::nullopt))
            out.capture_start_age_ms = elapsed_ms(SteadyClock::now() - *at);
    }
    return out;
}

std::string adopted_press_json(AdoptedPress const& adopted)
{
    auto number = [](std::optional<double> v) { return v ? json_number(*v) : std::string("null"); };
    std::string text = fmt::format(R"({{"adopted":{},"capture_start_delay_ms":{},"capture_start_age_ms":{},"pcm":[)",
        adopted.adopted ? "true" : "false", number(adopted.capture_start_delay_ms),
        number(adopted.capture_start_age_ms));
    for (size_t i = 0; i < adopted.pcm.size(); ++i) {
        if (i)
            text.push_back(',');
        fmt::format_to(std::back_inserter(text), "{}", adopted.pcm[i]);
    }
    text += "]}";
    return text;
}

Result<bool> start_capture_for_dictation_press(shell::App& app)
{
    auto& control = capture_control();
    if (!control.press_allowed.load())
        return false;
    uint64_t generation = control.press_generation.fetch_add(1) + 1;
    control.press.press_buffering = true;
    clear_press_state(true, SteadyClock::now());
    Result<void> started = control.dormant_prewarm.load()
        ? capture_control_guard({ CaptureCommand::Kind::Start })
        : ensure_capture_thread(app, { .start_now = true, .exclusive = true, .play_now = true });
    if (!started) {
        control.press.press_buffering = false;
        return std::unexpected(started.error());
    }
    control.dormant_prewarm = false;
    if (auto watchdog = spawn([&app, generation] { release_popup_not_adopted(app, generation); }); !watchdog)
        spdlog::warn("[voxtral] surveillance de l'appui : {}", watchdog.error().message);
    return true;
}

} // namespace zv::audio
