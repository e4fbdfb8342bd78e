/*
 * Asks the PulseAudio server for the name of its default source and puts that name on the device
 * another host returns. ServerNamedHost gets the device from its inner host, then queries the
 * source and wraps the device with the answer; configuration and streams pass straight through.
 * The query loads libpulse at first use and makes a short connection with a time limit. When no
 * name comes back, the wrapped device falls back to its inner name, so a missing library or server
 * does not block capture.
 */
#include "sound_server.hpp"

#include <core/shared_library.hpp>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace zv::audio {

namespace {

// The part of libpulse's ABI asked here, declared as its stable headers give it.
struct pa_mainloop;
struct pa_mainloop_api;
struct pa_context;
struct pa_operation;
// Embedded by value in pa_server_info, so its size places the fields that follow: 12 bytes with
// padding, which puts default_sink_name at offset 48 on a 64-bit build.
struct pa_sample_spec {
    int format;
    uint32_t rate;
    uint8_t channels;
};
// Field order must match libpulse's. The declaration can stop at the last field read because the
// library allocates the structure and the code sees it through a pointer.
struct pa_server_info {
    char const* user_name;
    char const* host_name;
    char const* server_version;
    char const* server_name;
    pa_sample_spec sample_spec;
    char const* default_sink_name;
    char const* default_source_name;
};
using ServerInfoCallback = void (*)(pa_context*, pa_server_info const*, void*);
// Values of libpulse's context state; the lower ones are the steps before the connection is ready.
constexpr int k_context_ready = 4;
constexpr int k_context_failed = 5;
constexpr int k_context_terminated = 6;
// Keeps the question from starting a sound server where none is running.
constexpr int k_no_autospawn = 1;

// These signatures are written by hand, so the compiler cannot check them against libpulse: a
// wrong one would show up at run time.
struct Pulse {
    pa_mainloop* (*mainloop_new)();
    pa_mainloop_api* (*mainloop_get_api)(pa_mainloop*);
    int (*mainloop_prepare)(pa_mainloop*, int timeout_us);
    int (*mainloop_poll)(pa_mainloop*);
    int (*mainloop_dispatch)(pa_mainloop*);
    void (*mainloop_free)(pa_mainloop*);
    pa_context* (*context_new)(pa_mainloop_api*, char const* name);
    int (*context_connect)(pa_context*, char const* server, int flags, void const* spawn_api);
    int (*context_get_state)(pa_context const*);
    pa_operation* (*context_get_server_info)(pa_context*, ServerInfoCallback, void*);
    void (*context_disconnect)(pa_context*);
    void (*context_unref)(pa_context*);
    void (*operation_unref)(pa_operation*);
};

// A server that does not answer within this is taken as none: a warm must not hang on it.
constexpr auto k_answer_wait = std::chrono::seconds(2);

class PulseDefaultSource final : public DefaultSource {
public:
    explicit PulseDefaultSource(std::string library)
        : m_library(std::move(library))
    {
    }

    std::optional<std::string> name() override
    {
        auto const* pulse = library();
        if (!pulse)
            return std::nullopt;
        // Lets one question run at a time and guards m_unreachable_said. A second caller may
        // therefore wait for the first one's answer before asking.
        std::lock_guard lock(m_ask_mutex);
        auto answer = ask(*pulse);
        if (!answer)
            note_unreachable("serveur de son injoignable");
        else
            m_unreachable_said = false;
        return answer;
    }

private:
    // Loads once and remembers a failure, so later calls return null without another attempt or
    // log line.
    Pulse const* library()
    {
        std::call_once(m_loaded, [&] {
            auto handle = open_shared_library(m_library.c_str());
            if (!handle) {
                spdlog::info("[voxtral] libpulse introuvable : défaut du micro suivi par PortAudio seul ({})",
                    handle.error().message);
                return;
            }
            SymbolBinder bind(*handle);
            bind(m_pulse.mainloop_new, "pa_mainloop_new");
            bind(m_pulse.mainloop_get_api, "pa_mainloop_get_api");
            bind(m_pulse.mainloop_prepare, "pa_mainloop_prepare");
            bind(m_pulse.mainloop_poll, "pa_mainloop_poll");
            bind(m_pulse.mainloop_dispatch, "pa_mainloop_dispatch");
            bind(m_pulse.mainloop_free, "pa_mainloop_free");
            bind(m_pulse.context_new, "pa_context_new");
            bind(m_pulse.context_connect, "pa_context_connect");
            bind(m_pulse.context_get_state, "pa_context_get_state");
            bind(m_pulse.context_get_server_info, "pa_context_get_server_info");
            bind(m_pulse.context_disconnect, "pa_context_disconnect");
            bind(m_pulse.context_unref, "pa_context_unref");
            bind(m_pulse.operation_unref, "pa_operation_unref");
            if (auto missing = bind.first_missing()) {
                spdlog::info("[voxtral] libpulse sans {} : défaut du micro suivi par PortAudio seul", missing);
                return;
            }
            // Set last, after each symbol is bound: a partly filled table is not handed out.
            m_ready = true;
        });
        return m_ready ? &m_pulse : nullptr;
    }

    // One connection per question: the question comes at a warm, a few times a session.
    static std::optional<std::string> ask(Pulse const& pa)
    {
        // Lives on this stack and needs no lock: the callback runs inside mainloop_dispatch, on
        // this thread, and the loop is not run again once the while ends.
        struct Reply {
            bool done { false };
            std::optional<std::string> source;
        } reply;
        auto* loop = pa.mainloop_new();
        if (!loop)
            return std::nullopt;
        auto* context = pa.context_new(pa.mainloop_get_api(loop), "zentrova-desktop");
        std::optional<std::string> answer;
        // A null server name lets libpulse choose its usual server. A refused connection skips to
        // the cleanup with an empty answer.
        if (context && pa.context_connect(context, nullptr, k_no_autospawn, nullptr) >= 0) {
            auto deadline = std::chrono::steady_clock::now() + k_answer_wait;
            pa_operation* asked = nullptr;
            while (!reply.done && std::chrono::steady_clock::now() < deadline) {
                int state = pa.context_get_state(context);
                if (state == k_context_failed || state == k_context_terminated)
                    break;
                // The state stays ready on later turns, so the test on asked keeps the request
                // from being sent twice.
                if (state == k_context_ready && !asked) {
                    asked = pa.context_get_server_info(
                        context,
                        [](pa_context*, pa_server_info const* info, void* data) {
                            auto* r = static_cast<Reply*>(data);
                            // The strings last just for the callback, so the name is copied. A
                            // null info or an empty name leaves source unset, yet done is still
                            // set so that the loop ends at once.
                            if (info && info->default_source_name && *info->default_source_name)
                                r->source = info->default_source_name;
                            r->done = true;
                        },
                        &reply);
                    if (!asked)
                        break;
                }
                // One turn of the loop, in the order libpulse requires. The timeout is in
                // microseconds: each poll waits at most 100 ms, so a silent server is given up
                // after about 2.1 s rather than 2.
                if (pa.mainloop_prepare(loop, 100'000) < 0 || pa.mainloop_poll(loop) < 0 || pa.mainloop_dispatch(loop) < 0)
                    break;
            }
            // Released from the inside out: the operation, the connection, the context, then the
            // loop whose API the context uses.
            if (asked)
                pa.operation_unref(asked);
            answer = reply.source;
            pa.context_disconnect(context);
        }
        // Outside the block above, because a context whose connection failed must be released as
        // well.
        if (context)
            pa.context_unref(context);
        pa.mainloop_free(loop);
        return answer;
    }

    // Called with m_ask_mutex held. It logs once per outage: name() clears the flag on a
    // successful answer, so the next loss is reported again.
    void note_unreachable(char const* why)
    {
        if (m_unreachable_said)
            return;
        m_unreachable_said = true;
        spdlog::info("[voxtral] {} : défaut du micro suivi par PortAudio seul", why);
    }

    std::string m_library;
    std::once_flag m_loaded;
    Pulse m_pulse {};
    bool m_ready { false };
    std::mutex m_ask_mutex;
    bool m_unreachable_said { false };
};

class ServerNamedDevice final : public InputDevice {
public:
    ServerNamedDevice(std::unique_ptr<InputDevice> inner, std::optional<std::string> server_name)
        : m_inner(std::move(inner))
        , m_server_name(std::move(server_name))
    {
    }
    // The server's name was taken when the device was obtained and does not change afterwards; a
    // new device must be requested to see a new default.
    std::optional<std::string> name() const override { return m_server_name ? m_server_name : m_inner->name(); }
    Result<InputConfig> default_input_config() const override { return m_inner->default_input_config(); }
    Result<std::unique_ptr<InputStream>> build_input_stream(
        InputConfig const& config, DataCallback on_data, ErrorCallback on_error) override
    {
        return m_inner->build_input_stream(config, std::move(on_data), std::move(on_error));
    }

private:
    std::unique_ptr<InputDevice> m_inner;
    std::optional<std::string> m_server_name;
};

class ServerNamedHost final : public InputHost {
public:
    ServerNamedHost(std::shared_ptr<InputHost> inner, std::shared_ptr<DefaultSource> source)
        : m_inner(std::move(inner))
        , m_source(std::move(source))
    {
    }
    // An error or an empty device from the inner host is returned before the server is asked.
    // Otherwise the server is asked on each call, which can take as long as its time limit.
    Result<std::unique_ptr<InputDevice>> default_input_device() override
    {
        auto device = TRY(m_inner->default_input_device());
        if (!device)
            return device;
        return std::unique_ptr<InputDevice>(std::make_unique<ServerNamedDevice>(std::move(device), m_source->name()));
    }
    // The inner host still supplies the audio, so the diagnostics keep its key.
    std::string latency_key() const override { return m_inner->latency_key(); }

private:
    std::shared_ptr<InputHost> m_inner;
    std::shared_ptr<DefaultSource> m_source;
};

} // namespace

std::shared_ptr<DefaultSource> make_pulse_default_source(std::string library)
{
    return std::make_shared<PulseDefaultSource>(std::move(library));
}

// Both pointers must be non-null: the host uses them without a test.
std::shared_ptr<InputHost> make_sound_server_named_host(std::shared_ptr<InputHost> inner, std::shared_ptr<DefaultSource> source)
{
    return std::make_shared<ServerNamedHost>(std::move(inner), std::move(source));
}

} // namespace zv::audio
