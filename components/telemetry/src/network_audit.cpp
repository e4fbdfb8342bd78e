/*
 * Writes, exports and purges the network-audit journal, and records the back end's own HTTP calls
 * in it. Page batches and native events are serialized first, then go through one process-wide
 * lock, under which the file is rotated if due and appended to. A native call is a pair:
 * `network_audit_begin` writes the attempt and `network_audit_finish` the closing record with the
 * same correlation id. Page commands report their errors, while native writes drop an event that
 * cannot be written.
 */
#include <telemetry/network_audit.hpp>

#include <core/curl_library.hpp>
#include <core/journal_file.hpp>
#include <core/paths.hpp>
#include <shell/app.hpp>

#include <atomic>
#include <deque>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace zv::telemetry {

namespace {

// The journal lives in one slot's data folder, so an in-process lock is enough.
struct JournalLock {
    std::mutex mutex;
    // Read and written only while `mutex` is held.
    bool poisoned { false };
};

JournalLock& journal_lock()
{
    static JournalLock lock;
    return lock;
}

// Guards the path alone and is held just long enough to copy or replace it, so setting the path
// never waits for a journal write.
std::mutex g_path_mutex;
std::optional<std::filesystem::path> g_native_path;
std::atomic<uint64_t> g_native_counter { 0 };

constexpr char k_poisoned[] = "verrou audit réseau empoisonné";

// Must be called under the journal lock, so that no other writer comes between the size check and
// the append. The incoming bytes count: 999,900 in the file plus 180 makes 1,000,080 and rotates,
// while 999,800 plus 180 stays below 1,000,000.
Result<void> rotate_if_due(std::filesystem::path const& journal, uint64_t incoming)
{
    auto rotated = journal::rotate_journal(journal, [incoming](std::optional<uint64_t> size) {
        if (!size)
            return incoming >= k_network_audit_rotate_at;
        // The sum is held at the maximum, since a wrapped one would look small and prevent the
        // rotation.
        uint64_t total = *size > std::numeric_limits<uint64_t>::max() - incoming ? std::numeric_limits<uint64_t>::max() : *size + incoming;
        return total >= k_network_audit_rotate_at;
    });
    if (!rotated)
        return make_error("rotation journal réseau: " + rotated.error().message);
    return {};
}

std::optional<std::filesystem::path> native_path()
{
    std::lock_guard guard(g_path_mutex);
    return g_native_path;
}

// Never reports: the caller's request must not notice the journal.
void append_native_event(NetworkAuditEvent const& event)
{
    auto path = native_path();
    // An event that breaks the value rules is dropped here, before the lock is taken.
    if (!path || !validate_network_audit_event(event))
        return;
    std::string line;
    line.reserve(128);
    line = serialize_network_audit_event(event);
    line += '\n';
    detail::with_journal_lock([&] {
        // If the rotation fails the event is dropped too, which keeps the file from growing past
        // its limit.
        if (rotate_if_due(*path, line.size()))
            (void)journal::append_whole(*path, line);
    });
}

// The process id keeps apart the ids of successive runs whose counters all begin at 0, as in
// `native-4321-0`.
std::string native_correlation_id(uint64_t n)
{
    return fmt::format("native-{}-{}", static_cast<long>(::getpid()), n);
}

} // namespace

namespace detail {

// The mutex is not recursive, so `body` must not call this function again. An exception stops here
// and comes out as false.
bool with_journal_lock(std::function<void()> const& body)
{
    auto& lock = journal_lock();
    std::lock_guard guard(lock.mutex);
    if (lock.poisoned)
        return false;
    try {
        body();
    } catch (...) {
        // Nothing resets the flag, so every later journal write or purge in this process is
        // refused.
        lock.poisoned = true;
        return false;
    }
    return true;
}

void set_native_journal_path(std::optional<std::filesystem::path> path)
{
    std::lock_guard guard(g_path_mutex);
    g_native_path = std::move(path);
}

} // namespace detail

Result<std::filesystem::path> resolve_network_audit_path(shell::App const& app)
{
    auto folder = zv::app_data_dir(app.config().identifier);
    if (!folder)
        return make_error("app_data_dir: " + folder.error().message);
    // With an error code the call does not throw, and a folder that already exists is not an
    // error.
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec)
        return make_error("création journal réseau: " + ec.message());
    return *folder / k_network_audit_file;
}

void init_network_audit_path(shell::App const& app)
{
    if (auto path = resolve_network_audit_path(app))
        detail::set_native_journal_path(*path);
}

// Validation and serialization come before the lock, so a bad batch touches neither the folder nor
// the file. The events then go out as one buffer, and the size used for the rotation is that of
// the whole batch.
Result<void> append_network_audit_batch(std::vector<NetworkAuditEvent> const& events, std::function<Result<std::filesystem::path>()> const& resolve)
{
    TRY(validate_network_audit_batch(events));
    std::string buffer;
    buffer.reserve(events.size() * 180);
    for (auto const& event : events) {
        try {
            buffer += serialize_network_audit_event(event);
        } catch (std::exception const& e) {
            return make_error(std::string("sérialisation audit réseau: ") + e.what());
        }
        buffer += '\n';
    }
    Result<void> outcome = make_error(k_poisoned);
    bool held = detail::with_journal_lock([&] {
        // The inner lambda gives `TRY` a function that returns a `Result`; the body given to the
        // lock returns nothing.
        outcome = [&]() -> Result<void> {
            auto path = TRY(resolve());
            TRY(rotate_if_due(path, buffer.size()));
            // The returned value is set on failure, and its stage tells an open error from a write
            // error.
            if (auto failed = journal::append_whole(path, buffer))
                return make_error((failed->stage == journal::AppendFailure::Stage::Open ? "ouverture journal réseau: " : "écriture journal réseau: ") + failed->text);
            return {};
        }();
    });
    if (!held)
        return make_error(k_poisoned);
    return outcome;
}

// Reads the rotated generation first, so the text runs from oldest to newest. Passing false keeps
// all readable events and not just the latest 1000. Lines that cannot be read are skipped, so the
// export may be shorter than the files.
Result<std::string> export_network_audit(std::filesystem::path const& journal)
{
    std::deque<NetworkAuditEvent> queue;
    read_network_audit_file(journal::previous_generation(journal), false, queue);
    read_network_audit_file(journal, false, queue);
    std::string text;
    for (auto const& event : queue) {
        try {
            text += serialize_network_audit_event(event);
        } catch (std::exception const& e) {
            return make_error(e.what());
        }
        text += '\n';
    }
    return text;
}

// Removes both generations under one hold of the lock, so no event is written between the two
// removals. A file that is already absent counts as purged. Another error ends the loop, and if it
// concerns the current journal the older file stays.
Result<void> purge_network_audit(std::filesystem::path const& journal)
{
    Result<void> outcome;
    bool held = detail::with_journal_lock([&] {
        for (auto const& file : { journal, journal::previous_generation(journal) }) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
            if (ec && ec != std::errc::no_such_file_or_directory) {
                outcome = make_error("purge journal réseau: " + ec.message());
                return;
            }
        }
    });
    if (!held)
        return make_error(k_poisoned);
    return outcome;
}

NetworkAuditCall network_audit_begin(std::string_view transport, std::string_view feature, std::string_view origin, std::string_view method)
{
    uint64_t n = g_native_counter.fetch_add(1);
    NetworkAuditCall call { native_correlation_id(n), std::string(transport), std::string(feature), std::string(origin), std::string(method), {} };
    NetworkAuditEvent attempt { format_audit_timestamp(), call.correlation_id, "attempt", call.transport, call.feature, call.origin, call.method,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt };
    append_native_event(attempt);
    // Taken after the attempt is written, so the measured duration leaves out that journal write.
    call.started = std::chrono::steady_clock::now();
    return call;
}

// Empties `call` by moving its strings out, so one begin allows one finish.
void network_audit_finish(NetworkAuditCall&& call, std::optional<uint16_t> status, std::string_view result)
{
    auto elapsed = std::chrono::steady_clock::now() - call.started;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - seconds);
    // Whole seconds and the remaining milliseconds are added up: 2.345 s gives 2 * 1000 + 345 =
    // 2345.
    uint64_t duration = static_cast<uint64_t>(seconds.count()) * 1000 + static_cast<uint64_t>(millis.count());
    // The phase and the result use different limits: a 302 closes as `finish` although
    // `audit_result_of` calls it `http-error`. A 404 or a missing status closes as `failure`.
    NetworkAuditEvent closing { format_audit_timestamp(), std::move(call.correlation_id), status && *status < 400 ? "finish" : "failure",
        std::move(call.transport), std::move(call.feature), std::move(call.origin), std::move(call.method), std::string(result), status,
        duration, std::nullopt };
    append_native_event(closing);
}

std::string_view audit_result_of(std::optional<uint16_t> status)
{
    if (!status)
        return "transport-error";
    return *status >= 200 && *status <= 299 ? "http-ok" : "http-error";
}

AuditedPerform audited_curl_perform(void* easy, std::string_view feature, std::string_view origin, std::string_view method)
{
    auto const* curl = curl_library();
    // Begun before the library is checked, so a missing libcurl still leaves an attempt and its
    // failure in the journal.
    auto call = network_audit_begin(k_native_http_transport, feature, origin, method);
    if (!curl) {
        network_audit_finish(std::move(call), std::nullopt, audit_result_of(std::nullopt));
        return { CURLE_FAILED_INIT, std::nullopt };
    }
    auto code = curl->easy_perform(static_cast<CURL*>(easy));
    // libcurl writes a `long` here and reports 0 when no response was received, which leaves the
    // status empty below.
    long response = 0;
    curl->easy_getinfo(static_cast<CURL*>(easy), CURLINFO_RESPONSE_CODE, &response);
    std::optional<uint16_t> status;
    if (response > 0 && response <= 65535)
        status = static_cast<uint16_t>(response);
    network_audit_finish(std::move(call), status, audit_result_of(status));
    // The two values are independent: a transfer cut after the headers can give both an error code
    // and a status, so a caller has to look at both.
    return { static_cast<int>(code), status };
}

std::optional<std::string> derive_audit_origin(std::string_view url)
{
    auto sep = url.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    auto scheme = url.substr(0, sep);
    // The comparison is exact, so a scheme in capitals gives no origin.
    if (scheme != "ws" && scheme != "wss" && scheme != "http" && scheme != "https")
        return std::nullopt;
    auto rest = url.substr(sep + 3);
    // Cuts at the first path, query or fragment mark: `host:8443/v1?k=1` leaves `host:8443`.
    // Without such a mark the whole rest is kept.
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // An authority with a user part is refused outright, so no user name or password is copied
    // into an origin.
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    for (char c : authority) {
        // The cast matters where `char` is signed: bytes above 0x7f would be negative there and
        // pass for control characters.
        auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f)
            return std::nullopt;
    }
    return std::string(scheme) + "://" + std::string(authority);
}

std::string format_audit_timestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    auto since = duration_cast<milliseconds>(when.time_since_epoch());
    if (since.count() < 0)
        since = milliseconds(0);
    // Splits the time into whole days and a rest: 86,401,500 ms is one day and 1,500 ms, printed
    // as 00:00:01.500 on the second day.
    sys_days day = floor<days>(sys_time<milliseconds>(since));
    year_month_day ymd(day);
    auto in_day = since - duration_cast<milliseconds>(day.time_since_epoch());
    hh_mm_ss<milliseconds> t(in_day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
        static_cast<unsigned>(ymd.day()), t.hours().count(), t.minutes().count(), t.seconds().count(), t.subseconds().count());
}

std::string format_audit_timestamp()
{
    return format_audit_timestamp(std::chrono::system_clock::now());
}

} // namespace zv::telemetry
