/*
 * Binds the page's speech-to-text commands to helper exchanges: arguments are read, packed into a
 * JSON payload, sent through helper_request, and the reply is read into a typed record. Status,
 * download, delete and transcribe share the batch slot, so they wait for one another; the stream
 * commands use the other slot and can run meanwhile. Starting and finishing a stream also keep the
 * stream-open flag that lengthens the helper's idle limit.
 */
#include <stt_adapter/commands.hpp>
#include <stt_adapter/helper.hpp>
#include <stt_adapter/records.hpp>

#include <core/json/writer.hpp>
#include <shell/app.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::stt_adapter {

namespace {

constexpr char const* k_local_stt_model_id = "parakeet-tdt";
constexpr char const* k_default_stream_lang = "fr-FR";
constexpr char const* k_download_progress_event = "stt-local://download-progress";

json::Value model_payload()
{
    json::Object payload;
    payload["model"] = k_local_stt_model_id;
    return payload;
}

json::Value samples_payload(std::vector<int16_t> const& samples)
{
    json::Array values;
    values.reserve(samples.size());
    for (int16_t sample : samples)
        values.emplace_back(static_cast<int>(sample));
    json::Object payload;
    payload["samples"] = std::move(values);
    return payload;
}

// `op` serves twice, as the operation sent and as the prefix of a misfit message, for example
// "delete payload: ...".
Result<SttLocalStatus> status_exchange(std::string_view op, HelperEventHandler const& on_event = {})
{
    auto payload = TRY(helper_request(Slot::Batch, op, model_payload(), on_event));
    return read_status_payload(op, payload);
}

// Every event line of a download becomes one page event, in order; a failed send is dropped.
HelperEventHandler download_progress_emitter(shell::CommandCall& call)
{
    // An empty handler is allowed: the exchange then reads past event lines without reporting
    // them.
    if (!call.has_app())
        return {};
    shell::App* app = &call.app();
    return [app](std::string const&, json::Value const& payload) {
        // An exception leaving this handler would pass through helper_request, which marks the
        // whole slot broken, so a failed send must end here.
        try {
            app->emit(k_download_progress_event, json::write(payload));
        } catch (...) {
        }
    };
}

// Clears `stream_open` however a stream finish ends, a thrown fault included.
struct StreamCloser {
    ~StreamCloser() { set_stream_open(false); }
};

} // namespace

void bind_commands(shell::CommandBinder& b)
{
    std::error_code ec;
    // With an error code a failed read yields an empty path instead of an exception, so binding
    // goes on.
    record_executable_path(std::filesystem::read_symlink("/proc/self/exe", ec));

    // Synchronous in the table, but the slot may be held by a download for minutes: the exchange
    // runs on the blocking pool and answers from there, so the main thread never waits.
    b.attach("stt_local_status", shell::CommandKind::Sync, [](shell::Invoke&& invoke) {
        // Shared ownership keeps the invocation alive until the pool runs the task, which then
        // moves it into the call.
        auto shared = std::make_shared<shell::Invoke>(std::move(invoke));
        shell::post_blocking(*shared, [shared] {
            shell::CommandCall call(std::move(*shared));
            auto body = [](shell::CommandCall&) { return status_exchange("status"); };
            shell::run_command_body(call, body);
        });
    });
    b.blocking("stt_local_download", [](shell::CommandCall& call) { return status_exchange("download", download_progress_emitter(call)); });
    b.blocking("stt_local_delete", [](shell::CommandCall&) { return status_exchange("delete"); });
    b.blocking("stt_local_transcribe", [](shell::CommandCall& call) -> Result<SttLocalResult> {
        // Both arguments are read before the helper is contacted, so a bad call neither starts a
        // helper nor waits for the slot.
        auto samples = TRY(call.arg<std::vector<int16_t>>("samples"));
        auto rate = TRY(call.arg<uint32_t>("sampleRate"));
        auto payload = samples_payload(samples);
        payload.as_object()["sample_rate"] = rate;
        return read_transcribe_payload(TRY(helper_request(Slot::Batch, "transcribe", std::move(payload))));
    });
    b.blocking("stt_local_stream_start", [](shell::CommandCall& call) -> Result<void> {
        auto lang = TRY(call.arg<std::optional<std::string>>("lang"));
        json::Object payload;
        payload["lang"] = lang.value_or(k_default_stream_lang);
        TRY(helper_request(Slot::Stream, "stream_start", std::move(payload)));
        // Reached after a successful start; a failed one returns earlier and leaves the flag to
        // the exchange.
        set_stream_open(true);
        return {};
    });
    b.blocking("stt_local_stream_push", [](shell::CommandCall& call) -> Result<SttStreamResult> {
        auto samples = TRY(call.arg<std::vector<int16_t>>("samples"));
        return read_stream_payload("stream_push", TRY(helper_request(Slot::Stream, "stream_push", samples_payload(samples))));
    });
    b.blocking("stt_local_stream_finish", [](shell::CommandCall&) -> Result<SttStreamResult> {
        // Declared before the exchange so that its destructor also runs when TRY returns early.
        StreamCloser closer;
        return read_stream_payload("stream_finish", TRY(helper_request(Slot::Stream, "stream_finish", json::Object {})));
    });
    // This can answer synchronously because it touches an atomic flag and takes no slot lock.
    b.sync("stt_local_set_idle_unload", [](shell::CommandCall& call) -> Result<bool> {
        auto enabled = TRY(call.arg<bool>("enabled"));
        set_idle_unload_enabled(enabled);
        return idle_unload_enabled();
    });
}

} // namespace zv::stt_adapter
