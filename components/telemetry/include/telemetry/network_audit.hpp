#pragma once
// The network-audit journal: network-activity.jsonl in the application data folder, one
// rotated generation beside it, written by the page's batches and by the back end's own HTTP
// calls, read back for the page's view and export.
#include <telemetry/network_audit_event.hpp>
#include <telemetry/network_audit_snapshot.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::shell {
class App;
}

namespace zv::telemetry {

inline constexpr char k_network_audit_file[] = "network-activity.jsonl";
inline constexpr uint64_t k_network_audit_rotate_at = 1'000'000;
// The transport every native caller writes for the back end's own HTTP client.
inline constexpr char k_native_http_transport[] = "native-http";
inline constexpr char k_unknown_audit_origin[] = "http://origine-inconnue";

// The setup step: resolves the journal path once for the native writers; a failure leaves it
// unset, and native events are then dropped.
void init_network_audit_path(shell::App const& app);

// The journal path under the application data folder, the folder created when missing.
Result<std::filesystem::path> resolve_network_audit_path(shell::App const& app);

// The four commands' bodies over an explicit journal path.
Result<void> append_network_audit_batch(std::vector<NetworkAuditEvent> const& events, std::function<Result<std::filesystem::path>()> const& resolve);
Result<std::string> export_network_audit(std::filesystem::path const& journal);
Result<void> purge_network_audit(std::filesystem::path const& journal);

// One audited native request: "attempt" written by begin, the closing record by finish.
struct NetworkAuditCall {
    std::string correlation_id;
    std::string transport;
    std::string feature;
    std::string origin;
    std::string method;
    std::chrono::steady_clock::time_point started;
};

NetworkAuditCall network_audit_begin(std::string_view transport, std::string_view feature, std::string_view origin, std::string_view method);
// No status: the request failed before any response.
void network_audit_finish(NetworkAuditCall&& call, std::optional<uint16_t> status, std::string_view result);
// "http-ok" for 200..299, "http-error" for any other status, "transport-error" without one.
std::string_view audit_result_of(std::optional<uint16_t> status);

// Performs a prepared libcurl request between begin and finish, with the native transport.
// The status is the HTTP one when a response arrived.
struct AuditedPerform {
    int curl_code;
    std::optional<uint16_t> status;
};
AuditedPerform audited_curl_perform(void* easy, std::string_view feature, std::string_view origin, std::string_view method);

// The scheme and authority of an http(s)/ws(s) address, none for anything else.
std::optional<std::string> derive_audit_origin(std::string_view url);

// UTC with milliseconds truncated, e.g. 2026-05-10T08:30:00.123Z; before 1970, the epoch.
std::string format_audit_timestamp(std::chrono::system_clock::time_point when);
std::string format_audit_timestamp();

namespace detail {
// Runs `body` under the journal lock; a body that throws poisons the lock for the process.
// False when the lock was already poisoned or became so.
bool with_journal_lock(std::function<void()> const& body);
// Points the native writers at a journal (tests and the setup step).
void set_native_journal_path(std::optional<std::filesystem::path> path);
}

} // namespace zv::telemetry
