#pragma once
// The one way timing telemetry talks to the maker API, and the identities its pushes carry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zv::timing {

// What the build is, handed over by the setup hook (components cannot read the app core).
struct BuildIdentity {
    std::string label; // "public", "dev", "bridge" or "slot"
    std::string version_tag; // the version, "-dev" appended outside public builds
    std::string maker_api_base;
};
// The first call wins; before it the label and tag read "unknown" and there is no base.
void set_build_identity(BuildIdentity identity);
std::string build_label();
std::string build_version_tag();

struct BackendOk {
    std::string body;
};
// Nothing was sent, or the server is down: the caller retries later and stays silent.
struct BackendUnavailable { };
struct BackendFailed {
    std::string message;
};
using BackendOutcome = std::variant<BackendOk, BackendUnavailable, BackendFailed>;

inline constexpr std::string_view k_api_url_variable = "KELVRA_API_URL";

// One request with the shared key as bearer, 15 s for the whole exchange; `json_body` is sent
// as application/json. Redirects are not followed, so the key goes to no other host.
BackendOutcome backend_request(
    std::string_view method, std::string_view path, std::optional<std::string> const& json_body = std::nullopt);

// Logs once per process that KELVRA_API_URL is refused (and so every request is unavailable).
void warn_if_api_url_refused();

bool is_internal_channel();
// A random version-4 UUID, 36 lower-case characters.
std::string new_batch_id();
// `~/.kelvra/build_host_id`: 16 lower-case hex digits, minted and written when absent or invalid.
std::optional<std::string> read_build_host_id();
// 10, 10, 20, 40 … seconds, at most 600.
uint64_t compute_push_backoff_secs(uint32_t failures);
// python3, python, then "py -3"; found once per process, or none.
std::optional<std::vector<std::string>> probe_python_interpreter();

} // namespace zv::timing
