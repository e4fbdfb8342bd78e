#pragma once
// The OpenAI (ChatGPT) account: sign-in through the browser with PKCE and a loopback listener,
// the sealed session and its refresh, the Codex responses call, the Codex usage report and the
// hand-over of the session to the maker's server.
#include <oauth_openai/records.hpp>
#include <oauth_openai/usage.hpp>

#include <core/error.hpp>
#include <core/sign_in.hpp>
#include <core/unix_clock.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::oauth_openai {

inline constexpr std::string_view k_scope = "openid profile email offline_access";
inline constexpr std::string_view k_callback_path = "/auth/callback";
inline constexpr std::string_view k_originator = "codex_cli_rs";
// The member of the access token's payload under OpenAI's authentication namespace.
inline constexpr std::string_view k_auth_claim = "https://api.openai.com/auth";
// Below this many seconds left, a session is renewed before use.
inline constexpr uint64_t k_refresh_margin = 300;

using UrlOpener = std::function<Result<void>(std::string const& url)>;

struct OpenAiSettings {
    std::string identifier; // names the application data folder of the session store
    std::string auth_base; // OpenAI's sign-in host, e.g. https://auth.openai.com
    std::string backend_base; // the ChatGPT back end, e.g. https://chatgpt.com
    std::string client_id;
    UrlOpener open_url;
    std::chrono::milliseconds callback_wait { std::chrono::seconds(300) };
    uint16_t listener_port { 1455 }; // tests listen elsewhere; the redirect follows the port
    UnixSecondsClock clock { system_unix_seconds() };
};

// Set once at start, before any command runs (tests set it again).
void configure_openai(OpenAiSettings settings);
OpenAiSettings const& openai_settings();

// "http://localhost:<port>/auth/callback".
std::string redirect_uri(OpenAiSettings const& settings);
std::string authorization_url(OpenAiSettings const& settings, std::string_view challenge, std::string_view state);

// The page the browser shows for a request: success only for a complete callback.
std::string callback_page(bool succeeded);
// The listener on 127.0.0.1:<port> and [::1]:<port> for "/auth/callback", with this sign-in's
// page, wait text and state.
CallbackListener listener(uint16_t port, std::chrono::milliseconds wait, std::string_view state);
// That listener until the "/auth/callback" carrying `state`, at most `wait`.
Result<SignInCallback> wait_for_callback(uint16_t port, std::chrono::milliseconds wait, std::string_view state,
    std::function<Result<void>()> const& bound);

// The ChatGPT account identifier in the access token's claim. Unverified: the token comes
// straight from the token endpoint over TLS.
Result<std::string> extract_account_id(std::string_view access_token);

Result<std::optional<SessionData>> read_session();
Result<void> write_session(SessionData const& session);
// Never fails; the key file stays.
void delete_session();

OpenAiAuthStatus oauth_openai_status();

// A token endpoint's failed answer with its `access_token` and `refresh_token` masked, for the log.
std::string masked_for_log(std::string_view body);
// The `detail` text of a JSON object, else the body's first 300 characters.
std::string error_detail(std::string_view body);

struct FreshSession {
    std::string access;
    std::string account_id;
};

// The session, renewed first when fewer than 300 seconds are left. One renewal at a time: a
// caller that waited finds the session the first one stored.
Result<FreshSession> ensure_fresh_session();

// The commands' bodies.
Result<OpenAiLoginResult> oauth_openai_login();
Result<OpenAiAccessToken> oauth_openai_get_access_token();
void oauth_openai_logout();
// `input_json` is sent as it stands.
Result<std::string> oauth_openai_call(std::string_view model, std::string_view input_json, std::string_view instructions);
Result<OpenAiUsageReport> oauth_openai_get_usage(bool force, std::string_view api_key, std::string_view api_base);
Result<OpenAiReimportResult> oauth_openai_reimport(std::string_view api_base);
// The maker API's Ollama usage windows, audited as "usage-ollama".
Result<OllamaUsageReport> ollama_get_usage(bool force, std::string_view api_key, std::string_view api_base);

} // namespace zv::oauth_openai
