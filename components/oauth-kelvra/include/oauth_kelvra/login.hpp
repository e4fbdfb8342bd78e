#pragma once
// The maker-account sign-in through the browser (authorization code with PKCE, redirect caught
// on a loopback listener), the session task that mints the desktop key, and renewal.
#include <oauth_kelvra/records.hpp>

#include <core/error.hpp>
#include <core/pkce.hpp>
#include <core/sign_in.hpp>
#include <core/url_safe.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zv::oauth_kelvra {

inline constexpr std::string_view k_redirect_uri = "http://127.0.0.1:1456/callback";
inline constexpr std::string_view k_scope = "openid profile email";

using UrlOpener = std::function<Result<void>(std::string const& url)>;

struct LoginSettings {
    std::string identifier; // names the application data folder of the session store
    std::string identity_base; // …/realms/<realm>/protocol/openid-connect
    std::string client_id;
    UrlOpener open_url;
    std::chrono::milliseconds callback_wait { std::chrono::seconds(300) };
    uint16_t listener_port { 1456 }; // tests listen elsewhere; the redirect follows the port
    // The build's maker API: with KELVRA_API_URL, the only bases the key and tokens go to.
    std::string maker_api_base;
};

// Set once at start, before any command runs.
void configure_login(LoginSettings settings);
LoginSettings const& login_settings();

using zv::percent_encode;
using zv::pkce_challenge;
using zv::pkce_verifier;
using zv::random_state;

std::string authorization_url(LoginSettings const& settings, std::string_view challenge, std::string_view state);

using CallbackCode = SignInCallback;

// What one request to the listener gives: none when its path is not exactly /callback (the
// wait goes on), else the code and state, or "Callback sans code/state : <target>".
std::optional<std::variant<CallbackCode, std::string>> read_callback_target(std::string_view target);

// The page the browser shows for a request: success only for a complete callback.
std::string callback_page(bool succeeded);

// The listener on 127.0.0.1:<port> for "/callback", with this sign-in's page, wait text and state.
CallbackListener listener(uint16_t port, std::chrono::milliseconds wait, std::string_view state);

// Binds 127.0.0.1:<port>, calls `bound` (the browser is opened there; an error from it ends the
// wait at once with that error, the listener closed), then waits at most `wait` for the callback
// carrying `state`.
Result<CallbackCode> wait_for_callback(uint16_t port, std::chrono::milliseconds wait, std::string_view state,
    std::function<Result<void>()> const& bound);

// The `email` claim of the token's payload, else `preferred_username`, else "". Unverified.
std::string email_from_jwt(std::string_view token);

// `base` without its trailing slashes, once judged safe to carry a token.
Result<std::string> checked_api_base(std::string_view base);
// `checked_api_base`, and only for the configured maker API (the build's or KELVRA_API_URL),
// whatever base the page names: the key minted, and the sessions, go there alone.
Result<std::string> owned_api_base(std::string_view base);

// The result of the session task.
struct Provisioned {
    std::string email;
    std::string key_suffix;
};

// Provisions the account, revokes `old_key_id` (when 1 or more), mints a new key, stores the
// session and, last, the key file.
Result<Provisioned> maker_session_provision(std::string const& base, int64_t old_key_id, TokenResponse const& token);

// The commands' bodies.
Result<KelvraLoginResult> kelvra_login(std::string_view api_base);
Result<KelvraLoginResult> kelvra_renew(std::string_view api_base);
KelvraAccountStatus kelvra_account_status();
// The signed-in account's address as stored with the session; none when no session or no address.
std::optional<std::string> kelvra_user_read();
Result<void> kelvra_logout();

// Test builds: an opener that fetches the address and follows its redirects, as a browser whose
// user has already signed in would.
UrlOpener following_opener();

} // namespace zv::oauth_kelvra
