/*
 * Runs an OAuth authorization-code sign-in with PKCE through a browser and a loopback listener,
 * ending in a stored session. connector_login resolves the provider and scopes, binds the port,
 * builds the authorization address from a fresh verifier and state, then waits while a receiver
 * thread takes the redirect. The returned code goes to post_token_form, and lookup_account asks
 * whose account it is before the session is written. The settings are one process-wide value
 * without a lock, so configure_connectors has to run before other threads read them.
 */
#include <oauth_connectors/login.hpp>
#include <oauth_connectors/session_store.hpp>

#include <core/url_safe.hpp>
#include <core/crypto_library.hpp>
#include <core/curl_library.hpp>
#include <core/http_exchange.hpp>
#include <core/http_status.hpp>
#include <core/json/reader.hpp>
#include <core/random.hpp>
#include <core/text.hpp>
#include <core/unix_clock.hpp>
#include <core/utf8.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace zv::oauth_connectors {

namespace {

    ConnectorSettings g_settings;

    // Applies to each HTTP request by itself: after the redirect, a login can spend it once on the
    // token and once more on the account lookup.
    constexpr auto k_request_timeout = std::chrono::seconds(60);
    // Counted in characters, not bytes, because first_chars steps over whole UTF-8 sequences.
    constexpr size_t k_max_description = 300;

    // An empty clock means the real steady clock; a set one lets the caller drive the deadline.
    // Steady time keeps a change of the wall clock from shortening or extending the wait.
    std::chrono::steady_clock::time_point now_of(SteadyClock const& clock)
    {
        return clock ? clock() : std::chrono::steady_clock::now();
    }

    std::string without_trailing_blanks(std::string text)
    {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    // The first `n` characters of valid UTF-8 text.
    std::string first_chars(std::string_view text, size_t n)
    {
        // The index stays on a character boundary: one lead byte is taken, then its continuation
        // bytes (10xxxxxx). "é!" with n = 1 gives the two bytes of "é".
        size_t at = 0;
        for (size_t count = 0; at < text.size() && count < n; ++count) {
            ++at;
            while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                ++at;
        }
        return std::string(text.substr(0, at));
    }

    // Names and values are both encoded, so that "&" or "=" inside a code or secret cannot split a
    // pair: ("a", "1&2") and ("b", "3") give "a=1%262&b=3".
    std::string form_body(std::vector<std::pair<std::string, std::string>> const& pairs)
    {
        std::string out;
        for (auto const& [name, value] : pairs) {
            if (!out.empty())
                out += '&';
            out += percent_encode(name);
            out += '=';
            out += percent_encode(value);
        }
        return out;
    }

} // namespace

void configure_connectors(ConnectorSettings settings) { g_settings = std::move(settings); }
ConnectorSettings const& connector_settings() { return g_settings; }

// A client_id made of blanks counts as absent. connector_login calls this before it binds a port
// or opens the browser, so an unconfigured provider fails at once.
Result<void> ensure_client_registered(ConnectorProvider const& provider)
{
    if (!trim_ascii(provider.client.client_id).empty())
        return {};
    auto const& id = provider.descriptor.id;
    return make_error(fmt::format(
        "{} non inscrit : client_id absent de ~/.kelvra/{}/config.json (fiche INSCRIPTIONS_OAUTH_MICROSOFT_GOOGLE.md)",
        id, id));
}

// `n` counts random bytes, not characters: 24 bytes give 32 characters, and 64 give at least 86,
// within the 43 to 128 that PKCE allows for a verifier.
std::string random_urlsafe_token(size_t n)
{
    std::string bytes(n, '\0');
    // There is no weaker fallback, since a predictable state or verifier would void the checks
    // built on it. This throws instead of returning an error, and connector_login lets the
    // exception pass to its caller.
    if (!fill_random(bytes.data(), n))
        throw std::runtime_error("random source unavailable");
    return base64url_encode(bytes);
}

std::string pkce_challenge(std::string_view verifier)
{
    // The hash covers the verifier's text, not the bytes it encodes. The provider repeats the same
    // computation on the code_verifier of the token request.
    auto digest = sha256(verifier);
    return base64url_encode(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()));
}

std::string authorization_url(ConnectorProvider const& provider, std::string_view redirect_uri, std::string_view scopes,
    std::string_view challenge, std::string_view state)
{
    std::vector<std::pair<std::string_view, std::string_view>> pairs { { "client_id", provider.client.client_id },
        { "response_type", "code" }, { "redirect_uri", redirect_uri }, { "scope", scopes },
        { "code_challenge", challenge }, { "code_challenge_method", "S256" }, { "state", state } };
    for (auto const& [name, value] : provider.descriptor.extra_auth_params)
        pairs.emplace_back(name, value);
    std::string query;
    for (auto const& [name, value] : pairs) {
        if (!query.empty())
            query += '&';
        // Names go in unencoded because they are plain literals here and in the descriptors; the
        // values hold addresses and spaces and need encoding.
        query += name;
        query += '=';
        query += percent_encode(value);
    }
    // The endpoint must not carry a query of its own, as "?" is added unconditionally.
    return provider.descriptor.authorization_endpoint + "?" + query;
}

// Takes the whole request target; without "?" the map is empty. Pieces without "=" are skipped,
// names are not decoded, and a repeated name keeps its last value. "/?code=a%2Fb&state=x+y" gives
// code "a/b" and state "x y".
CallbackParams parse_callback_query(std::string_view target)
{
    CallbackParams params;
    auto q = target.find('?');
    if (q == std::string_view::npos)
        return params;
    auto query = target.substr(q + 1);
    while (true) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            std::string raw(piece.substr(eq + 1));
            // Done before the escapes are decoded, so that an encoded plus (%2B) stays a plus.
            for (auto& c : raw) {
                if (c == '+')
                    c = ' ';
            }
            // A stray "%" is kept as written; bytes that are not UTF-8 give nothing.
            std::string value;
            for (size_t i = 0; i < raw.size(); ++i) {
                // Both digits must lie inside the text, otherwise the "%" is copied as it is. For
                // "%2F", hi is 2 and lo is 15, which gives 47, the slash.
                int hi = raw[i] == '%' && i + 2 < raw.size() ? hex_digit_value(raw[i + 1]) : -1;
                int lo = hi >= 0 ? hex_digit_value(raw[i + 2]) : -1;
                if (hi >= 0 && lo >= 0) {
                    value += static_cast<char>(hi * 16 + lo);
                    i += 2;
                } else {
                    value += raw[i];
                }
            }
            if (!is_valid_utf8(value))
                value.clear();
            // The name is entered even when its value was cleared, so contains() still sees an
            // "error" whose text was not UTF-8.
            params[std::string(piece.substr(0, eq))] = std::move(value);
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return params;
}

// The text is fixed: no value from the query reaches the HTML.
std::string callback_page(bool succeeded)
{
    return fmt::format("<html><body style='font-family:system-ui;padding:48px'><h2>{}</h2></body></html>",
        succeeded ? "Connexion Zentrova établie. Vous pouvez fermer cet onglet."
                  : "Connexion Zentrova non aboutie. Revenez dans Zentrova.");
}

// Owns the listener, so the port is given up on every way out. Requests that do not match are
// answered too, but the wait goes on until a matching one, a stop, a listener error or the
// deadline.
Result<CallbackParams> receive_oauth_callback(LoopbackListener listener, std::string_view state,
    std::chrono::seconds timeout, SteadyClock const& clock, std::function<bool()> const& stopped)
{
    auto abandoned = fmt::format("connexion abandonnée ({} s sans retour)", timeout.count());
    auto deadline = now_of(clock) + timeout;
    for (;;) {
        if (stopped && stopped())
            return make_error(abandoned);
        // Measured against a fixed deadline in each round, so stray requests cannot prolong the
        // wait. Less than one millisecond left counts as elapsed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_of(clock));
        if (left.count() <= 0)
            return make_error(abandoned);
        // Short slices, so that a stop is seen soon.
        auto request = listener.next(std::min(left, std::chrono::milliseconds(1000)));
        if (!request)
            return make_error("retour OAuth : " + request.error().message);
        // The slice passed without a request: go back and look at the stop flag and the deadline.
        if (!*request)
            continue;
        // A page the user visits can reach the port and name any path or error, but not the state.
        auto const& target = (*request)->target();
        auto params = parse_callback_query(target);
        auto got = params.find("state");
        // The path must be exactly "/". An empty expected state matches nothing, so "state="
        // cannot pass when the caller supplied none.
        bool ours = std::string_view(target).substr(0, target.find('?')) == "/" && got != params.end()
            && !state.empty() && got->second == state;
        // An error wins when a code is present as well. The success page only means that a code
        // arrived; the token exchange comes later.
        bool code = ours && params.contains("code") && !params.contains("error");
        (*request)->answer_html(callback_page(code));
        if (ours && (code || params.contains("error")))
            return params;
    }
}

std::string token_error_text(std::string_view label, long status, std::string_view body)
{
    std::string error, description;
    if (auto value = json::parse(body); value && value->is_object()) {
        if (auto const* e = value->find("error"); e && e->is_string())
            error = e->as_string();
        if (auto const* d = value->find("error_description"); d && d->is_string())
            description = d->as_string();
    }
    std::string_view first = description;
    // Without a line break the length is npos and the whole description is kept.
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    // Error and description stay empty when the body is not a JSON object; the spaces between the
    // empty fields are then trimmed from the end.
    return without_trailing_blanks(
        fmt::format("{} refusé : {} {} {}", label, status_text(status), error, first_chars(first, k_max_description)));
}

Result<TokenResponse> post_token_form(
    ConnectorProvider const& provider, std::vector<std::pair<std::string, std::string>> pairs, std::string_view label)
{
    pairs.emplace_back("client_id", provider.client.client_id);
    // A client without a secret sends no such field at all, and an empty secret is treated the
    // same way.
    if (provider.client.client_secret && !provider.client.client_secret->empty())
        pairs.emplace_back("client_secret", *provider.client.client_secret);
    HttpRequest request;
    request.method = "POST";
    request.url = provider.descriptor.token_endpoint;
    request.headers = { "Content-Type: application/x-www-form-urlencoded" };
    request.body = form_body(pairs);
    request.timeout = k_request_timeout;
    auto answer = http_exchange(request);
    // No HTTP answer was obtained here; an answer with a status outside 200 to 299 is reported by
    // token_error_text instead.
    if (!answer)
        return make_error(std::string(label) + " : " + answer.error().text);
    if (answer->status < 200 || answer->status > 299)
        return make_error(token_error_text(label, answer->status, answer->body));
    return read_token_response(answer->body);
}

// Gives an empty string on failure rather than an error, so a sign-in that already has its token
// still completes, with no account name.
std::string lookup_account(ConnectorProvider const& provider, std::string_view access_token)
{
    HttpRequest request;
    request.url = provider.descriptor.api_base + provider.descriptor.identity_path;
    request.headers = { "Authorization: Bearer " + std::string(access_token) };
    request.timeout = k_request_timeout;
    auto answer = http_exchange(request);
    if (!answer)
        return {};
    auto reply = json::parse(answer->body);
    if (!reply)
        return {};
    // The first path that leads to a string wins. For graph, a null "mail" is not a string, so
    // "userPrincipalName" is tried next.
    for (auto const& path : provider.descriptor.account_paths) {
        json::Value const* at = &*reply;
        std::string_view rest = path;
        // Follows one dotted path: "user.emailAddress" steps into "user", then "emailAddress", and
        // stops there for lack of another dot. A missing step makes `at` null and ends the walk.
        while (at) {
            auto dot = rest.find('.');
            auto part = rest.substr(0, dot);
            at = at->is_object() ? at->find(part) : nullptr;
            if (dot == std::string_view::npos)
                break;
            rest.remove_prefix(dot + 1);
        }
        if (at && at->is_string())
            return at->as_string();
    }
    return {};
}

Result<ConnectorStatus> connector_login(std::string_view provider_id, std::vector<std::string> const& features, bool read_only)
{
    auto const& s = g_settings;
    auto provider = TRY(resolve_connector_provider(s.identifier, provider_id));
    // No sign-in in the browser that could not end in a token request.
    if (!curl_library())
        return make_error(std::string("client HTTP : ") + k_curl_unavailable);
    TRY(ensure_client_registered(provider));
    auto scopes = TRY(compose_scopes(provider.descriptor, features, read_only));

    // `localhost` may reach either loopback address: both are held, so that no other process
    // listening on the one left free receives the redirect.
    auto hosts = provider.descriptor.redirect_host == "localhost" ? LoopbackHosts::Ipv4AndIpv6 : LoopbackHosts::Ipv4;
    // Port 0 lets the system choose a free port. Binding must come before the redirect address is
    // built, since that address contains the port.
    auto listener = LoopbackListener::bind(0, hosts);
    if (!listener)
        return make_error(
            fmt::format("boucle locale indisponible : {} ({})", listener.error().cause, listener.error().address));
    // The token request repeats this exact string, final slash included, because OAuth requires
    // both to be identical. The receiver accepts no path other than "/".
    auto redirect_uri = fmt::format("http://{}:{}/", provider.descriptor.redirect_host, listener->port());
    auto verifier = random_urlsafe_token(64);
    auto state = random_urlsafe_token(24);
    auto url = authorization_url(provider, redirect_uri, scopes, pkce_challenge(verifier), state);

    // The receiver owns the listener; a failed browser stops it, so the port is not held.
    auto outcome = std::make_shared<std::optional<Result<CallbackParams>>>();
    // Atomic because it is set while the receiver runs. The outcome needs no lock: it is read only
    // after join().
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Started before the browser opens, so that the redirect finds someone waiting. The lambda is
    // mutable because the listener is moved out of its capture.
    std::thread receiver([outcome, stop, listener = std::move(*listener), state, timeout = s.callback_timeout,
                             clock = s.clock]() mutable {
        try {
            *outcome
                = receive_oauth_callback(std::move(listener), state, timeout, clock, [stop] { return stop->load(); });
        } catch (...) {
            // An exception leaving the thread function would end the process. An empty outcome is
            // reported after the join as an interrupted return.
            outcome->reset();
        }
    });
    auto opened = s.open_url ? s.open_url(url) : make_error("aucun navigateur");
    if (!opened) {
        // The receiver sees the flag after its current slice, so the join takes about a second
        // instead of the full callback timeout.
        stop->store(true);
        receiver.join();
        return make_error("navigateur : " + opened.error().message);
    }
    receiver.join();
    if (!*outcome)
        return make_error("retour OAuth interrompu");
    auto params = TRY(std::move(**outcome));

    if (auto error = params.find("error"); error != params.end()) {
        auto description = params.contains("error_description") ? params["error_description"] : std::string();
        return make_error(without_trailing_blanks(fmt::format("connexion refusée : {} {}", error->second, description)));
    }
    // Repeats the receiver's condition at the point of use: no code goes to the token request
    // without the state made for this login.
    if (auto got = params.find("state"); got == params.end() || got->second != state)
        return make_error("connexion refusée : état invalide (réponse étrangère)");

    auto code = params.contains("code") ? params["code"] : std::string();
    // The verifier is first disclosed here; until now the provider has seen only its hash.
    auto token = TRY(post_token_form(provider,
        { { "grant_type", "authorization_code" }, { "code", code }, { "code_verifier", verifier },
            { "redirect_uri", redirect_uri } },
        "jeton"));
    Session session;
    session.access = token.access_token;
    session.refresh = token.refresh_token.value_or("");
    // Turns a lifetime into an absolute time in Unix seconds: 3600 received at 1000 gives 4600.
    session.expires_at = system_unix_seconds()() + token.expires_in.value_or(k_default_token_lifetime_s);
    // In OAuth, an answer without a scope means that the requested scopes were granted.
    session.scopes = token.scope.value_or(scopes);
    session.account = lookup_account(provider, session.access);
    // Written last, so a failure in any earlier step leaves a previously stored session as it was.
    TRY(write_session(provider, session));
    spdlog::info("[connectors] {} connecté ({})", provider.descriptor.id, session.scopes);
    return connector_status_of(provider);
}

} // namespace zv::oauth_connectors
