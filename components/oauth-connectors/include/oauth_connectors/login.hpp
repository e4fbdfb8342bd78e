#pragma once
// Signing in to a provider: authorization code with PKCE through the user's browser, the
// redirect caught on a loopback listener of a system-chosen port, then the token request and
// the account lookup. The token request and its refusal text are shared with the renewal.
#include <oauth_connectors/providers.hpp>
#include <oauth_connectors/records.hpp>

#include <core/error.hpp>
#include <core/loopback_listener.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::oauth_connectors {

using UrlOpener = std::function<Result<void>(std::string const& url)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct ConnectorSettings {
    std::string identifier; // names the application data folder of the store
    UrlOpener open_url;
    std::chrono::seconds callback_timeout { 300 };
    SteadyClock clock; // empty: the steady clock
};

// Set once at start, before any command runs.
void configure_connectors(ConnectorSettings settings);
ConnectorSettings const& connector_settings();

using CallbackParams = std::map<std::string, std::string>;

// "{} non inscrit : client_id absent de ~/.kelvra/{}/config.json (…)" for a blank client id.
Result<void> ensure_client_registered(ConnectorProvider const& provider);

// `n` random bytes, base64url without padding.
std::string random_urlsafe_token(size_t n);
// SHA-256 of the verifier, base64url without padding.
std::string pkce_challenge(std::string_view verifier);

std::string authorization_url(ConnectorProvider const& provider, std::string_view redirect_uri, std::string_view scopes,
    std::string_view challenge, std::string_view state);

// The query of a request target: keys as written, values with "+" as a space and then
// percent-decoded ("" when not UTF-8); a later key replaces an earlier one.
CallbackParams parse_callback_query(std::string_view target);

// Answers every request with the success or failure page until one to "/" carries this sign-in's
// `state` with `code` or `error`, at most `timeout` after it starts; any other request gets the
// failure page and the wait goes on. Closes the listener on every path. `stop` set from another
// thread ends the wait with "connexion abandonnée".
Result<CallbackParams> receive_oauth_callback(LoopbackListener listener, std::string_view state,
    std::chrono::seconds timeout, SteadyClock const& clock = {}, std::function<bool()> const& stopped = {});

// The page the browser shows.
std::string callback_page(bool succeeded);

// POSTs the form with `client_id` (and a non-empty `client_secret`) appended.
Result<TokenResponse> post_token_form(
    ConnectorProvider const& provider, std::vector<std::pair<std::string, std::string>> pairs, std::string_view label);
// "{label} refusé : {status} {error} {first line of error_description}", trailing blanks removed.
std::string token_error_text(std::string_view label, long status, std::string_view body);

// The first of the provider's account paths that leads to a string in the identity reply; "" else.
std::string lookup_account(ConnectorProvider const& provider, std::string_view access_token);

// The whole sign-in; replies the provider's status once its session is stored.
Result<ConnectorStatus> connector_login(std::string_view provider, std::vector<std::string> const& features, bool read_only);

} // namespace zv::oauth_connectors
