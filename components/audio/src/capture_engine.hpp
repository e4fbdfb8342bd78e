#pragma once
// The capture engine: the process-wide control state, the capture thread that owns one input
// stream, and the operations behind the audio commands and the dictation press.
#include "data_path.hpp"
#include "guarded.hpp"
#include "input_host.hpp"

#include <core/error.hpp>
#include <core/park_sink.hpp>
#include <shell/app.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zv::audio {

struct InputConfigCache {
    std::optional<std::string> device_name;
    InputConfig config;
    double sample_rate_hz { 0 };
    size_t channel_count { 0 };
};

struct CaptureCommand {
    enum class Kind { Start, Stop, Shutdown } kind;
    Instant stop_at {};
};

// The unbounded command channel of one capture thread: one sending end kept in the control
// state, one receiving end in the thread. Either end going away closes it for the other.
class CommandChannel {
public:
    bool send(CaptureCommand command);
    // A command, none after `wait` without one; `closed` is set when no sender remains.
    std::optional<CaptureCommand> receive_for(std::chrono::nanoseconds wait, bool& closed);
    void drop_sender();
    void drop_receiver();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<CaptureCommand> m_queue;
    bool m_sender_gone { false };
    bool m_receiver_gone { false };
};

class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<CommandChannel> channel)
        : m_channel(std::move(channel))
    {
    }
    CommandSender(CommandSender&&) = default;
    CommandSender& operator=(CommandSender&&) = default;
    ~CommandSender()
    {
        if (m_channel)
            m_channel->drop_sender();
    }
    bool send(CaptureCommand command) const { return m_channel->send(command); }
    CommandChannel const* channel() const { return m_channel.get(); }

private:
    std::shared_ptr<CommandChannel> m_channel;
};

// One instance per process. Each member has its own lock or is an atomic.
struct CaptureControl {
    Guarded<std::optional<InputConfigCache>> input_config_cache;
    Guarded<std::optional<std::string>> current_device_name;
    // The control lock: none means no capture thread.
    Guarded<std::optional<CommandSender>> control_sender;
    PressHandover press;
    std::atomic<bool> press_allowed { false };
    std::atomic<bool> dormant_prewarm { false };
    std::atomic<uint64_t> press_generation { 0 };
};

CaptureControl& capture_control();
// The clients' sign of life, shared with the keepalive command.
std::atomic<uint64_t>& activity_counter();

struct PrepareOptions {
    bool start_now { false };
    bool exclusive { false };
    bool play_now { false };
};

Result<void> ensure_capture_thread(shell::App& app, PrepareOptions options);
Result<void> capture_control_guard(CaptureCommand command);
Result<void> audio_capture_release(shell::App& app);
void schedule_dormant_prewarm(shell::App& app);
std::optional<std::string> default_input_device_name();

struct AdoptedPress {
    bool adopted { false };
    std::optional<double> capture_start_delay_ms;
    std::optional<double> capture_start_age_ms;
    std::vector<int16_t> pcm;
};
AdoptedPress adopt_dictation_press();
// {"adopted":…,"capture_start_delay_ms":…,"capture_start_age_ms":…,"pcm":[…]}.
std::string adopted_press_json(AdoptedPress const& adopted);

// The probe: a stream of its own, `listen_ms` of listening, the JSON text of its report.
Result<std::string> probe_input_level(shell::App& app, uint64_t listen_ms);
Result<std::string> run_input_probe(shell::App& app, std::optional<uint64_t> duration_ms);

void record_park_event(std::string event, nlohmann::json detail);
std::string current_app_label();

// Emits to every page; a failed emit is ignored.
Emit app_emitter(shell::App& app);

// The engine's long timers (idle release, press watchdog, the command loop's round) run on this
// clock, which tests speed up; stream time stays on the steady clock.
void set_engine_time_scale(double scale);
Instant engine_now();
std::chrono::nanoseconds engine_to_real(std::chrono::nanoseconds engine);

// Starts a detached, unnamed thread of the engine; the failure text is the system's.
Result<void> spawn(std::function<void()> body);
// Capture, prewarm, watchdog and probe threads still running (tests wait for none).
int engine_threads_running();

inline constexpr char const* k_poisoned_control = "mutex contrôle empoisonné";
inline constexpr char const* k_no_input_device = "aucun périphérique d'entrée audio";
// The longest a command waits for a stream to open (on the engine clock).
inline constexpr std::chrono::seconds k_open_wait { 10 };

} // namespace zv::audio
