/*
 * Keeps up to one helper process per slot and carries JSON-line exchanges with it. helper_request
 * takes the slot's lock, starts a helper if none is running, writes the request and reads lines
 * until the reply. A transport or decoding failure discards the process, so the next request
 * starts a new one, whereas an error reported by the helper leaves it running. A detached reaper
 * thread unloads idle helpers, and it gives way to any exchange because it merely tries the lock.
 */
#include <stt_adapter/helper.hpp>

#include "helper_process.hpp"

#include <core/json/reader.hpp>
#include <core/json/writer.hpp>
#include <core/paths.hpp>
#include <core/stt_helper_place.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zv::stt_adapter {

namespace {

constexpr uint64_t k_default_idle_ms = 600'000;
// Lower bound on the idle limit while a stream is open, so a short configured limit does not cut
// off a speaker who pauses.
constexpr uint64_t k_open_stream_idle_ms = 300'000;

// `lock` guards `broken` and `helper`. The atomics are also touched without it: last_used_ms
// before an exchange waits for the lock, stream_open from the setter and getter.
struct HelperSlot {
    explicit HelperSlot(std::string_view slot_name)
        : name(slot_name)
    {
    }
    std::string_view const name;
    std::mutex lock;
    // Set when an exchange ended abnormally while holding the lock; the slot is then refused.
    bool broken { false };
    std::optional<HelperProcess> helper;
    std::atomic<uint64_t> last_used_ms { 0 };
    std::atomic<bool> stream_open { false };
};

HelperSlot& slot_of(Slot slot)
{
    static HelperSlot batch("batch");
    static HelperSlot stream("stream");
    return slot == Slot::Batch ? batch : stream;
}

std::atomic<bool> g_idle_unload_enabled { true };
std::atomic<int64_t> g_reaper_tick_ms { 5000 };

std::mutex& recorded_exe_lock()
{
    static std::mutex lock;
    return lock;
}
std::filesystem::path& recorded_exe()
{
    static std::filesystem::path path;
    return path;
}

// An environment value, none when unset or not valid UTF-8.
std::optional<std::string> env_text(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

// Found, resolved and judged at each start; the descriptor judged is the file that runs.
Result<HelperProcess> start_helper(std::string_view slot_name)
{
    // The path is copied under its lock, so the file lookups and the process start below don't
    // hold it.
    std::filesystem::path recorded;
    {
        std::lock_guard guard(recorded_exe_lock());
        recorded = recorded_exe();
    }
    std::error_code ec;
    auto running = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto place = TRY(locate_stt_helper({ recorded, running }));
    int judged = TRY(judge_stt_helper(place));
    auto started = HelperProcess::spawn(judged, place.resolved, slot_name);
    ::close(judged);
    // `started` is returned after the descriptor is closed, so success and failure of the spawn
    // both release it.
    return started;
}

std::string request_id()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A system clock set before 1970 would give a negative count; 0 is used instead.
    return "stt-" + std::to_string(ns < 0 ? 0 : ns);
}

// A discarded helper is ended off the caller's thread: it may take 1.5 s and a kill.
void discard_helper(HelperSlot& slot)
{
    if (!slot.helper)
        return;
    // The detached thread shares ownership, so the process object lives until end() returns, while
    // the slot is free for a new helper at once.
    auto owned = std::make_shared<HelperProcess>(std::move(*slot.helper));
    slot.helper.reset();
    // An open stream lived in the discarded process; its successor knows nothing of it.
    slot.stream_open = false;
    std::thread([owned] { owned->end(); }).detach();
}

void stt_helper_reaper_loop()
{
    set_current_thread_name("stt-helper-reaper");
    for (;;) {
        // Tick and idle limit are read afresh on every round, so a change takes effect after the
        // current sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(g_reaper_tick_ms.load()));
        uint64_t idle = helper_idle_ms();
        reap_idle_helper(Slot::Batch, idle);
        reap_idle_helper(Slot::Stream, idle);
    }
}

void start_reaper_once()
{
    static std::once_flag started;
    std::call_once(started, [] { std::thread(stt_helper_reaper_loop).detach(); });
}

// A reply line as the exchange's outcome: `ok` true gives `payload`, anything else
// "<code>: <message>" with the defaults "helper_error" and "helper error".
Result<json::Value> read_helper_reply(json::Value const& reply)
{
    auto const* ok = reply.find("ok");
    // `ok` has to be the boolean true; a missing `ok`, or a value such as 1 or "true", counts as
    // failure.
    if (ok && ok->is_bool() && ok->as_bool()) {
        auto const* payload = reply.find("payload");
        return payload ? *payload : json::Value {};
    }
    // Code and message fall back separately: {"ok":false,"error":{"code":"busy"}} gives "busy:
    // helper error".
    auto text_or = [](json::Value const* v, char const* fallback) { return v && v->is_string() ? v->as_string() : std::string(fallback); };
    auto const* error = reply.find("error");
    json::Value const* code = error && error->is_object() ? error->find("code") : nullptr;
    json::Value const* message = error && error->is_object() ? error->find("message") : nullptr;
    return make_error(text_or(code, "helper_error") + ": " + text_or(message, "helper error"));
}

// Steps from the request line to the reply, with the slot's lock held.
Result<json::Value> exchange(HelperSlot& slot, std::string_view op, json::Value payload, HelperEventHandler const& on_event)
{
    // A helper may have ended between two exchanges; replacing it here spares the request a write
    // to a dead process.
    if (slot.helper && slot.helper->has_exited())
        discard_helper(slot);
    if (!slot.helper) {
        // If the start fails, TRY returns with the slot still empty, so the next request tries
        // again.
        slot.helper.emplace(TRY(start_helper(slot.name)));
    }

    json::Object request;
    request["op"] = std::string(op);
    request["payload"] = std::move(payload);
    request["protocol_version"] = 1;
    request["request_id"] = request_id();
    if (auto written = slot.helper->write_all(json::write(json::Value(std::move(request))) + "\n"); !written) {
        discard_helper(slot);
        return make_error("write helper stdin: " + written.error().message);
    }

    for (;;) {
        auto read = slot.helper->read_line();
        if (!read) {
            discard_helper(slot);
            return make_error("read helper stdout: " + read.error().message);
        }
        // A successful read without a line means the helper closed its output, so no reply can
        // follow.
        if (!*read) {
            discard_helper(slot);
            return make_error("helper closed stdout");
        }
        auto line = trim_ascii(**read);
        if (line.empty())
            continue;
        auto value = json::parse(line);
        if (!value) {
            // What the helper still writes for this request must not become the next reply.
            discard_helper(slot);
            return make_error("helper JSONL decode: " + value.error().message + "; line=" + std::string(line));
        }
        // A line with a string `event` is progress, not the answer, so reading goes on even
        // without a handler.
        if (auto const* event = value->find("event"); event && event->is_string()) {
            if (on_event) {
                auto const* event_payload = value->find("payload");
                on_event(event->as_string(), event_payload ? *event_payload : json::Value {});
            }
            continue;
        }
        // Stamped again at the reply, so a long transcription does not count as idle time.
        slot.last_used_ms = monotonic_ms();
        return read_helper_reply(*value);
    }
}

} // namespace

Result<json::Value> helper_request(Slot which, std::string_view op, json::Value payload, HelperEventHandler const& on_event)
{
    start_reaper_once();
    auto& slot = slot_of(which);
    // Stamped before waiting for the lock, so a reaper that gets there first sees recent use and
    // keeps the helper.
    slot.last_used_ms = monotonic_ms();
    std::lock_guard guard(slot.lock);
    if (slot.broken)
        return make_error("helper mutex empoisonné");
    try {
        return exchange(slot, op, std::move(payload), on_event);
    } catch (...) {
        // After an exception, for instance from the event handler, unread lines may remain that a
        // later request would take for its own reply, so the slot is refused from now on.
        slot.broken = true;
        throw;
    }
}

void record_executable_path(std::filesystem::path path)
{
    std::lock_guard guard(recorded_exe_lock());
    recorded_exe() = std::move(path);
}

void set_idle_unload_enabled(bool enabled) { g_idle_unload_enabled = enabled; }
bool idle_unload_enabled() { return g_idle_unload_enabled; }

void set_stream_open(bool open) { slot_of(Slot::Stream).stream_open = open; }
bool stream_open() { return slot_of(Slot::Stream).stream_open; }

// The variable is read on each call: "30" gives 30000, "0" turns unloading off, and an unset or
// unreadable value gives the default of 600000.
uint64_t helper_idle_ms()
{
    if (!g_idle_unload_enabled)
        return 0;
    auto raw = env_text("ZENTROVA_STT_HELPER_IDLE_SECS");
    if (!raw)
        return k_default_idle_ms;
    auto parsed = parse_u64_decimal(trim_ascii(*raw));
    if (!parsed)
        return k_default_idle_ms;
    uint64_t seconds = *parsed;
    // The multiplication would wrap round to a much shorter limit, so such values are capped at
    // the maximum.
    if (seconds > std::numeric_limits<uint64_t>::max() / 1000)
        return std::numeric_limits<uint64_t>::max();
    return seconds * 1000;
}

void reap_idle_helper(Slot which, uint64_t idle_ms)
{
    auto& slot = slot_of(which);
    // Waiting here would hold up the reaper, and with it the other slot, for the length of a
    // download.
    std::unique_lock guard(slot.lock, std::try_to_lock);
    if (!guard.owns_lock() || slot.broken || !slot.helper || idle_ms == 0)
        return;
    uint64_t now = monotonic_ms();
    uint64_t last = slot.last_used_ms;
    // A request can stamp last_used_ms without the lock after `now` was read; the unsigned
    // subtraction would then wrap to a huge idle time.
    uint64_t elapsed = now > last ? now - last : 0;
    // With a stream open, a limit of 60000 is raised to 300000, while 900000 stays as it is.
    uint64_t limit = slot.stream_open && idle_ms < k_open_stream_idle_ms ? k_open_stream_idle_ms : idle_ms;
    if (elapsed < limit)
        return;
    // The helper is moved out and the lock released before end(), which may take a while; a
    // request arriving meanwhile can start a new helper.
    HelperProcess helper(std::move(*slot.helper));
    slot.helper.reset();
    slot.stream_open = false;
    guard.unlock();
    helper.end();
    spdlog::info("[stt-local] helper '{}' déchargé après {} s d'inactivité", slot.name, idle_ms / 1000);
}

uint64_t monotonic_ms()
{
    // The origin is set on the first call, so readings start near 0 and changes to the system
    // clock don't affect idle times.
    static auto const origin = std::chrono::steady_clock::now();
    auto since = std::chrono::steady_clock::now() - origin;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void set_reaper_tick(std::chrono::milliseconds tick) { g_reaper_tick_ms = tick.count(); }

} // namespace zv::stt_adapter
