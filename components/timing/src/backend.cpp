/*
 * Sends single HTTP requests to the maker API and supplies the identities that accompany them. A
 * request needs the shared key, then the curl library, then a base address, and stops at the first
 * one lacking. The base comes from the override or else from the build identity, which is set once
 * and guarded by a mutex; without an override, requests made before it is set are unavailable.
 * Random UUID digits feed both the batch ids and the host id kept on disk. The Python probe runs
 * child processes and keeps its answer for the life of the process.
 */
#include <timing/backend.hpp>
#include <timing/child_run.hpp>

#include <core/api_base.hpp>
#include <core/curl_library.hpp>
#include <core/fs.hpp>
#include <core/paths.hpp>
#include <core/random.hpp>
#include <core/text.hpp>
#include <oauth_kelvra/api_key_files.hpp>

#include <spdlog/spdlog.h>

#include <mutex>
#include <random>

namespace zv::timing {

namespace {

    std::mutex g_identity_mutex;
    std::optional<BuildIdentity> g_identity;

    constexpr long k_request_limit_ms = 15'000;

    // libcurl may deliver the body in several pieces, hence the append. Returning less than the
    // size received would make it abort the transfer.
    size_t collect_body(char* data, size_t size, size_t count, void* into)
    {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
    }

    std::optional<std::string> base_address()
    {
        auto chosen = read_api_base_override(k_api_url_variable.data());
        // A refused override ends the lookup; falling through would quietly send requests to the
        // build's own base instead.
        if (chosen.state == ApiBaseOverride::State::Refused)
            return std::nullopt;
        if (chosen.state == ApiBaseOverride::State::Accepted)
            return chosen.url;
        std::lock_guard lock(g_identity_mutex);
        if (!g_identity || g_identity->maker_api_base.empty())
            return std::nullopt;
        return g_identity->maker_api_base;
    }

    std::optional<std::string> shared_key()
    {
        auto path = oauth_kelvra::kelvra_dir_file(oauth_kelvra::k_shared_key_file);
        if (!path)
            return std::nullopt;
        auto key = oauth_kelvra::read_key_file(*path);
        if (!key)
            return std::nullopt;
        return *key;
    }

    std::string hex_of(unsigned char const* bytes, size_t size)
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < size; ++i) {
            out.push_back(digits[bytes[i] >> 4]);
            out.push_back(digits[bytes[i] & 15]);
        }
        return out;
    }

    // 32 hex digits of a version-4 UUID, without hyphens.
    std::string uuid_v4_hex()
    {
        unsigned char b[16];
        if (!fill_random(b, sizeof b)) {
            std::random_device device;
            for (auto& byte : b)
                byte = static_cast<unsigned char>(device());
        }
        // Sets the version and variant bits and keeps the others random: a byte 6 of 0xab becomes
        // 0x4b, a byte 8 of 0xff becomes 0xbf.
        b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
        b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
        return hex_of(b, sizeof b);
    }

    // Upper-case digits are rejected too, which makes `read_build_host_id` replace such an id.
    bool is_host_id(std::string_view text)
    {
        if (text.size() != 16)
            return false;
        for (char c : text) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    }

} // namespace

void set_build_identity(BuildIdentity identity)
{
    std::lock_guard lock(g_identity_mutex);
    if (!g_identity)
        g_identity = std::move(identity);
}

std::string build_label()
{
    std::lock_guard lock(g_identity_mutex);
    return g_identity ? g_identity->label : "unknown";
}

std::string build_version_tag()
{
    std::lock_guard lock(g_identity_mutex);
    return g_identity ? g_identity->version_tag : "unknown";
}

BackendOutcome backend_request(
    std::string_view method, std::string_view path, std::optional<std::string> const& json_body)
{
    auto key = shared_key();
    if (!key)
        return BackendUnavailable {};
    Curl const* curl = curl_library();
    if (!curl)
        return BackendFailed { "client HTTP indisponible" };
    auto base = base_address();
    if (!base)
        return BackendUnavailable {};

    std::string url = *base + std::string(path);
    std::string method_text(method);
    std::string auth = "Authorization: Bearer " + *key;
    CURL* easy = curl->easy_init();
    if (!easy)
        return BackendFailed { "client HTTP indisponible" };
    curl_slist* headers = curl->slist_append(nullptr, auth.c_str());
    if (json_body)
        headers = curl->slist_append(headers, "Content-Type: application/json");
    std::string body;
    curl->easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    curl->easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, k_request_limit_ms);
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect_body);
    curl->easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (json_body) {
        // libcurl does not copy this buffer, so `json_body` must stay alive until `easy_perform`
        // returns. The explicit size spares it from looking for a terminating zero.
        curl->easy_setopt(easy, CURLOPT_POSTFIELDS, json_body->data());
        curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    } else if (method == "GET") {
        curl->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    CURLcode code = curl->easy_perform(easy);
    long status = 0;
    curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The list is only borrowed by the handle, so it can be freed no earlier than the end of the
    // transfer.
    curl->slist_free_all(headers);
    curl->easy_cleanup(easy);
    // Timeouts and connection errors land here and count as a server that is down, so the caller
    // retries.
    if (code != CURLE_OK)
        return BackendUnavailable {};
    if (status >= 200 && status <= 299)
        return BackendOk { std::move(body) };
    if (status >= 500 && status <= 599)
        return BackendUnavailable {};
    // What remains includes 3xx, since redirects are not followed: a 302 becomes "HTTP 302 sur "
    // and the path.
    return BackendFailed { "HTTP " + std::to_string(status) + " sur " + std::string(path) };
}

void warn_if_api_url_refused()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (read_api_base_override(k_api_url_variable.data()).state == ApiBaseOverride::State::Refused)
            spdlog::warn("[timing-store] KELVRA_API_URL refusée : https requis hors loopback");
    });
}

bool is_internal_channel()
{
    // Before the identity is set the label is "unknown", which counts as not internal.
    auto label = build_label();
    return label == "dev" || label == "slot" || label == "bridge";
}

std::string new_batch_id()
{
    auto h = uuid_v4_hex();
    // Groups of 8, 4, 4, 4 and 12 digits, with four hyphens, make the 36 characters.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::optional<std::string> read_build_host_id()
{
    auto home = find_home_dir();
    if (!home)
        return std::nullopt;
    auto dot = *home / ".kelvra";
    auto path = dot / "build_host_id";
    if (auto text = fs::read_file(path)) {
        // The file is written with a trailing newline, which must go before the check for exactly
        // 16 characters.
        auto id = trim_ascii(*text);
        if (is_host_id(id))
            return std::string(id);
    }
    auto fresh = uuid_v4_hex().substr(0, 16);
    (void)fs::create_dirs(dot, 0700);
    // An id that could not be saved is not returned, because the next call would mint a different
    // one.
    if (!fs::atomic_write(path, fresh + "\n", 0644))
        return std::nullopt;
    return fresh;
}

uint64_t compute_push_backoff_secs(uint32_t failures)
{
    // Failures 0 and 1 both give 10 s, 2 gives 20, 6 gives 320, and 7 would give 640 but is held
    // to 600. Capping the exponent at 16 keeps the shift in range for huge counts.
    uint32_t exponent = failures > 1 ? std::min<uint32_t>(failures - 1, 16) : 0;
    return std::min<uint64_t>(10ull << exponent, 600);
}

std::optional<std::vector<std::string>> probe_python_interpreter()
{
    // The static runs the search once, and concurrent first callers wait for it. A result of none
    // is kept as well, so an interpreter installed later is noticed only after a restart. With 30
    // s per candidate, the first call can block for about 90 s.
    static std::optional<std::vector<std::string>> const found = []() -> std::optional<std::vector<std::string>> {
        std::vector<std::vector<std::string>> const candidates { { "python3" }, { "python" }, { "py", "-3" } };
        for (auto const& words : candidates) {
            ChildCommand command { words, std::nullopt, std::chrono::seconds(30) };
            // `argv` is a copy, so the returned `words` do not carry "--version".
            command.argv.push_back("--version");
            auto ran = run_child(command);
            if (ran && !ran->timed_out && ran->exit_code == 0)
                return words;
        }
        return std::nullopt;
    }();
    return found;
}

} // namespace zv::timing
