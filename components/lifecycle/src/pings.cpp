/*
 * Builds the pre-start and boot pings and posts them from detached threads, so a slow network does
 * not hold up the start. The URL is put together on the calling thread, so the built-in base must
 * be set before a ping is sent. The pre-start thread also waits, for a limited time, until the
 * host signals that the start has got far enough. Failures end in the log and are not returned to
 * callers.
 */
#include <lifecycle/pings.hpp>

#include <core/api_base.hpp>
#include <core/curl_library.hpp>
#include <core/http_status.hpp>
#include <core/paths.hpp>

#include <spdlog/spdlog.h>
#include <sys/utsname.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace zv::lifecycle {

namespace {

// Guards g_builtin_base.
std::mutex g_base_mutex;
std::string g_builtin_base;

constexpr long k_post_timeout_ms = 5000;
constexpr auto k_prestart_road_wait = std::chrono::seconds(1);

// Guards g_road_done, which is set once and not cleared again.
std::mutex g_road_mutex;
std::condition_variable g_road_cv;
bool g_road_done = false;

// The predicate covers a signal sent before the wait began as well as spurious wake-ups. The
// result is ignored because a timeout lets the ping go out too.
void wait_for_start_road()
{
    std::unique_lock lock(g_road_mutex);
    g_road_cv.wait_for(lock, k_prestart_road_wait, [] { return g_road_done; });
}

// libcurl treats any count other than the full one as a write error and aborts; without a callback
// it would print the reply to standard output.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// A failed read gives an empty path, which prestart_flavor reports as "public".
std::string executable_path()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

// The thread outlives this call, so it takes ownership of the URL, body and label. Starting a
// thread can throw when resources run out, and the catch keeps that from stopping the start.
void post_detached(std::string url, nlohmann::json body, std::string label, bool after_start_road = false)
{
    try {
        std::thread([url = std::move(url), body = std::move(body), label = std::move(label), after_start_road] {
            if (after_start_road)
                wait_for_start_road();
            post_lifecycle_json(url, body, label);
        }).detach();
    } catch (std::exception const& e) {
        spdlog::warn("[lifecycle] {}: thread: {}", label, e.what());
    }
}

} // namespace

void set_builtin_api_base(std::string_view base)
{
    std::lock_guard lock(g_base_mutex);
    g_builtin_base = base;
}

// An empty base makes the callers' URL begin with "/telemetry", and the leading slash is how
// post_lifecycle_json knows to send nothing. Each ping asks again, so the refusal is logged only
// once.
std::string lifecycle_api_base()
{
    auto chosen = read_api_base_override(k_api_url_override_variable);
    if (chosen.state == ApiBaseOverride::State::Accepted)
        return chosen.url;
    if (chosen.state == ApiBaseOverride::State::Refused) {
        static std::once_flag once;
        std::call_once(once, [] { spdlog::warn("[lifecycle] KELVRA_API_URL refusée : https requis hors loopback"); });
        return {};
    }
    std::lock_guard lock(g_base_mutex);
    return g_builtin_base;
}

std::string_view platform_os() { return "linux"; }

// Worked out on first use and kept, so the returned reference stays valid. "amd64" and "arm64" are
// renamed to the spellings Linux uses, other names pass unchanged, and a failed uname gives
// "unknown".
std::string const& platform_arch()
{
    static std::string const arch = [] {
        utsname u {};
        if (::uname(&u) != 0)
            return std::string("unknown");
        std::string m = u.machine;
        if (m == "amd64")
            return std::string("x86_64");
        if (m == "arm64")
            return std::string("aarch64");
        return m;
    }();
    return arch;
}

void post_lifecycle_json(std::string const& url, nlohmann::json const& value, std::string_view label)
{
    // No base: KELVRA_API_URL was refused, and the built-in one does not stand in for it.
    if (url.starts_with('/'))
        return;
    auto const* curl = curl_library();
    if (!curl) {
        spdlog::warn("[lifecycle] {}: HTTP client build failed: {}", label, k_curl_unavailable);
        return;
    }
    CURL* handle = curl->easy_init();
    if (!handle) {
        spdlog::warn("[lifecycle] {}: HTTP client build failed: curl_easy_init", label);
        return;
    }
    // libcurl does not copy POSTFIELDS, so this string must live until easy_perform returns; the
    // same holds for the header list, freed at the end.
    auto body = value.dump();
    curl_slist* headers = curl->slist_append(nullptr, "Content-Type: application/json");
    // libcurl adds "Expect: 100-continue" to large bodies; the report is one plain POST.
    headers = curl->slist_append(headers, "Expect:");
    curl->easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl->easy_setopt(handle, CURLOPT_POST, 1L);
    curl->easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl->easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl->easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl->easy_setopt(handle, CURLOPT_TIMEOUT_MS, k_post_timeout_ms);
    // Keeps libcurl from using signals for timeouts, which is not suitable in a process with
    // several threads.
    curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard_body);
    curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    auto code = curl->easy_perform(handle);
    if (code != CURLE_OK) {
        spdlog::warn("[lifecycle] {} failed: {}", label, curl->easy_strerror(code));
    } else {
        // An HTTP error status still counts as CURLE_OK, so the status is checked separately.
        long status = 0;
        curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299)
            spdlog::info("[lifecycle] {} → {} {} {}", label, url, status, reason_phrase(status));
    }
    curl->slist_free_all(headers);
    curl->easy_cleanup(handle);
}

// The match is case-sensitive and needs the leading space or dot: "/opt/App Dev/app" gives "dev",
// "/opt/Dev/app" gives "public". Bridge is tested first and wins when both occur.
std::string_view prestart_flavor(std::string_view exe_path)
{
    if (exe_path.find(" Bridge") != std::string_view::npos || exe_path.find(".bridge") != std::string_view::npos)
        return "bridge";
    if (exe_path.find(" Dev") != std::string_view::npos || exe_path.find(".dev") != std::string_view::npos)
        return "dev";
    return "public";
}

// No stored state is read here, so the ids come from the clock: second_ms 1700000000123 gives
// boot_id "prestart-1700000000123". They do not match the ids of the later boot ping.
nlohmann::json prestart_ping_body(std::string_view version, std::string_view exe_path, uint64_t first_ms, uint64_t second_ms)
{
    return {
        { "app_version", version },
        { "arch", platform_arch() },
        { "boot_id", std::string(k_prestart_marker) + std::to_string(second_ms) },
        { "boot_kind", k_prestart },
        { "checkpoints", nlohmann::json::array() },
        { "flavor", prestart_flavor(exe_path) },
        { "install_id", std::string(k_prestart_marker) + "anon-" + std::to_string(first_ms) },
        { "os", platform_os() },
        { "os_version", "" },
        { "source", k_prestart },
    };
}

void send_prestart_ping(std::string_view version)
{
    auto first = now_unix_ms();
    auto second = now_unix_ms();
    auto body = prestart_ping_body(version, executable_path(), first, second);
    post_detached(lifecycle_api_base() + "/telemetry/lifecycle", std::move(body), std::string(k_prestart), true);
}

void prestart_road_done()
{
    {
        // Setting the flag under the lock prevents a waiter from testing it, missing the
        // notification and sleeping until the timeout.
        std::lock_guard lock(g_road_mutex);
        g_road_done = true;
    }
    g_road_cv.notify_all();
}

nlohmann::json boot_ping_body(BootPing const& ping)
{
    auto optional_text = [](std::optional<std::string> const& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
    // previous_app_version holds the last clean version even when it equals the current one,
    // whereas the boot summary gives null in that case.
    return {
        { "app_version", ping.app_version },
        { "arch", platform_arch() },
        { "boot_id", ping.boot_id },
        { "boot_kind", ping.boot_kind },
        { "checkpoints", checkpoints_json(ping.checkpoints) },
        { "flavor", ping.flavor },
        { "install_id", ping.install_id },
        { "last_event_before_shutdown", optional_text(ping.last_event_before_shutdown) },
        { "os", platform_os() },
        { "os_version", "" },
        { "previous_app_version", optional_text(ping.last_clean_app_version) },
        { "shutdown_reason", ping.crashed ? nlohmann::json("crash") : nlohmann::json(nullptr) },
        { "source", k_native_setup },
        { "webkit_version", optional_text(ping.webkit_version) },
    };
}

void send_boot_ping(BootPing const& ping)
{
    // The start-road wait is left at its default of false, so this ping is posted as soon as its
    // thread runs.
    post_detached(lifecycle_api_base() + "/telemetry/lifecycle", boot_ping_body(ping), "boot_ping");
}

} // namespace zv::lifecycle
