/*
 * Signs the maker account in and keeps it signed in. Login obtains a token through the browser,
 * renewal obtains one from the stored refresh token, and both then pass through the same session
 * task, which checks the account, revokes the previous key, mints a new one and stores the session
 * and key file. The settings and the session mutex are shared by the whole process, so
 * configure_login must have run before anything else here. The status functions only read the
 * stored session and never touch the network.
 */
#include <oauth_kelvra/api_key_files.hpp>
#include <oauth_kelvra/login.hpp>

#include <core/api_base.hpp>
#include <core/base64.hpp>
#include <core/url_safe.hpp>
#include <core/curl_library.hpp>
#include <core/http_exchange.hpp>
#include <core/http_status.hpp>
#include <core/json/reader.hpp>
#include <core/text.hpp>
#include <core/unix_clock.hpp>
#include <core/utf8.hpp>
#include <credential_store/instances.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>

namespace zv::oauth_kelvra {

namespace {

    // Read without a lock by the functions below, and handed out by reference through
    // login_settings, so replacing it during a sign-in would be a data race.
    LoginSettings g_settings;

    // Login and renewal mint keys: one at a time, the later one waits.
    std::mutex g_session_task;

    // Used for both the authorization address and the token request. OAuth requires the two to be
    // identical, so they must keep coming from here.
    std::string redirect_uri(LoginSettings const& s)
    {
        return fmt::format("http://127.0.0.1:{}/callback", s.listener_port);
    }

    std::string token_endpoint() { return g_settings.identity_base + "/token"; }

    // Our own limits: a server that never answers must not hold the sign-in forever.
    std::expected<HttpAnswer, HttpFailure> exchange(std::string method, std::string url,
        std::vector<std::string> headers, std::optional<std::string> body = {}, bool follow_redirects = false)
    {
        // Filled by position, so it depends on the order of the first members of HttpRequest. GET
        // and DELETE pass no body, which stays distinct from an empty one.
        HttpRequest request { std::move(method), std::move(url), std::move(headers), std::move(body) };
        request.timeout = std::chrono::seconds(120);
        request.follow_redirects = follow_redirects;
        return http_exchange(request);
    }

    std::vector<std::string> form_headers() { return { "Content-Type: application/x-www-form-urlencoded" }; }

    // Takes the maker API's base, not the identity server's: by the time this is used the browser
    // part has succeeded, and the first message says so.
    std::string server_unreachable_message(std::string const& base, HttpFailure const& failure)
    {
        if (failure.kind == HttpFailure::Kind::Unreachable)
            return fmt::format("Authentification navigateur réussie, mais le serveur K.Elvra est injoignable ({}). "
                               "Vérifie ta connexion internet et réessaie.",
                base);
        return fmt::format("Erreur réseau vers le serveur K.Elvra ({}) : {}", base, failure.text);
    }

    credential_store::CredentialStore maker_store()
    {
        return credential_store::maker_session_store(g_settings.identifier);
    }

    // Shared by login and renewal; the flow changes the wording of the errors, never the request.
    // Any status outside 200 to 299 is an error that quotes the server's body.
    Result<TokenResponse> token_request(std::string const& body, TokenFlow flow)
    {
        auto endpoint = token_endpoint();
        auto answer = exchange("POST", endpoint, form_headers(), body);
        if (!answer)
            return make_error(flow == TokenFlow::Login
                    ? fmt::format("POST {} : {}", endpoint, answer.error().text)
                    : fmt::format("POST {} (refresh) : {}", endpoint, answer.error().text));
        if (answer->status < 200 || answer->status > 299)
            return make_error(fmt::format("{} a échoué : {} — {}",
                flow == TokenFlow::Login ? "Échange token Keycloak" : "Refresh token Keycloak",
                status_text(answer->status), answer->body));
        return read_token_response(answer->body, flow);
    }

    // The caller must hold g_session_task, as both login and renewal do.
    Result<KelvraLoginResult> run_session_task(std::string const& base, TokenResponse const& token, int64_t old_key_id)
    {
        auto done = TRY(maker_session_provision(base, old_key_id, token));
        return KelvraLoginResult { true, std::move(done.email), std::move(done.key_suffix) };
    }

} // namespace

void configure_login(LoginSettings settings) { g_settings = std::move(settings); }
LoginSettings const& login_settings() { return g_settings; }

std::string authorization_url(LoginSettings const& settings, std::string_view challenge, std::string_view state)
{
    // Only the redirect address and the scope are percent-encoded. The client id, challenge and
    // state are inserted as they stand, so they must already be fit for a URL.
    return fmt::format("{}/auth?response_type=code&client_id={}&redirect_uri={}&scope={}&code_challenge={}"
                       "&code_challenge_method=S256&state={}",
        settings.identity_base, settings.client_id, percent_encode(redirect_uri(settings)), percent_encode(k_scope),
        challenge, state);
}

CallbackListener listener(uint16_t port, std::chrono::milliseconds wait, std::string_view state)
{
    // The path must stay the same as in redirect_uri and read_callback_target. IPv4 only, because
    // the redirect names 127.0.0.1.
    return { port, "/callback", wait, "Timeout login (300s)", callback_page, LoopbackHosts::Ipv4, std::string(state) };
}

std::optional<std::variant<CallbackCode, std::string>> read_callback_target(std::string_view target)
{
    return zv::read_callback_target(target, "/callback");
}

std::string callback_page(bool succeeded)
{
    return callback_result_page("Connexion Zentrova", "#1c2249", succeeded);
}

Result<CallbackCode> wait_for_callback(uint16_t port, std::chrono::milliseconds wait, std::string_view state,
    std::function<Result<void>()> const& bound)
{
    return zv::wait_for_callback(listener(port, wait, state), bound);
}

// Takes the part between the first and second dots, turns base64url into plain base64 and reads
// the claims. The signature is not looked at, so the result is fit for display and must not decide
// access. Anything unreadable on the way gives "".
std::string email_from_jwt(std::string_view token)
{
    auto dot = token.find('.');
    if (dot == std::string_view::npos)
        return {};
    auto payload = token.substr(dot + 1);
    payload = payload.substr(0, payload.find('.'));
    std::string standard(payload);
    for (auto& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Tokens normally come without padding, so it is restored: 22 characters leave a remainder of
    // 2 and get "==", while 24 get none. If that fails and the payload had its own "=", it is
    // tried again unchanged.
    auto decoded = base64_decode(standard + std::string((4 - standard.size() % 4) % 4, '='));
    if (!decoded && standard.find('=') != std::string::npos)
        decoded = base64_decode(standard);
    if (!decoded)
        return {};
    auto value = json::parse(*decoded);
    if (!value || !value->is_object())
        return {};
    // A claim that is not a string is passed over for the next one. An empty "email" string counts
    // as found.
    for (auto name : { "email", "preferred_username" }) {
        if (auto const* member = value->find(name); member && member->is_string())
            return member->as_string();
    }
    return {};
}

Result<std::string> checked_api_base(std::string_view base)
{
    if (!is_safe_api_base(base))
        return make_error(k_api_base_refused);
    std::string out(base);
    // Callers append paths such as "/users/me", so a slash left here would be doubled.
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

Result<std::string> owned_api_base(std::string_view base)
{
    auto checked = TRY(checked_api_base(base));
    if (!is_configured_api_base(checked, g_settings.maker_api_base))
        return make_error(k_api_base_not_configured);
    return checked;
}

Result<Provisioned> maker_session_provision(std::string const& base, int64_t old_key_id, TokenResponse const& token)
{
    auto email = email_from_jwt(token.access_token);
    spdlog::info("[kelvra-session] token OK (email={}), provision user", email);
    std::vector<std::string> bearer { "Authorization: Bearer " + token.access_token };

    // Comes before the revocation, so a refused token or an unreachable server leaves the old key
    // working.
    auto me = exchange("GET", base + "/users/me", bearer);
    if (!me)
        return make_error(server_unreachable_message(base, me.error()));
    if (me->status < 200 || me->status > 299)
        return make_error(
            fmt::format("Provisionnement compte a échoué : {} — {}", status_text(me->status), utf8_byte_prefix(me->body, 300)));

    // Ids of 0 or less mean that no key was minted. Failing to revoke is only logged, since the
    // old key may already be gone and the account still needs a new one.
    if (old_key_id >= 1) {
        auto revoked = exchange("DELETE", fmt::format("{}/api-keys/{}", base, old_key_id), bearer);
        if (!revoked)
            spdlog::warn("[kelvra-session] révocation clé #{} échec réseau : {}", old_key_id, revoked.error().text);
        else if (revoked->status >= 200 && revoked->status <= 299)
            spdlog::info("[kelvra-session] ancienne clé #{} révoquée", old_key_id);
        else
            spdlog::warn("[kelvra-session] révocation clé #{} non-OK : {}", old_key_id, status_text(revoked->status));
    }

    spdlog::info("[kelvra-session] mint clé API");
    auto now = system_unix_seconds()();
    auto mint_headers = bearer;
    mint_headers.push_back("Content-Type: application/json");
    // The doubled braces are fmt's escape for literal ones; the body becomes {"name":"Zentrova
    // Desktop 1700000000"}, with the time telling the keys apart.
    auto minted = exchange(
        "POST", base + "/api-keys", mint_headers, fmt::format(R"({{"name":"Zentrova Desktop {}"}})", now));
    if (!minted)
        return make_error(server_unreachable_message(base, minted.error()));
    if (minted->status < 200 || minted->status > 299)
        return make_error(
            fmt::format("Mint clé API a échoué : {} — {}", status_text(minted->status), utf8_byte_prefix(minted->body, 300)));
    auto key = TRY(read_mint_response(minted->body));
    auto suffix = api_key_suffix(key.key);

    // Turns the lifetime into a date: 300 seconds granted at 1700000000 gives 1700000300. An
    // answer without expires_in counts as 0 and is stored as expiring now.
    SessionData session { token.refresh_token, system_unix_seconds()() + token.expires_in, email, key.id };
    if (auto written = maker_store().write_session(credential_store::k_maker_session_file, session); !written)
        spdlog::warn("[kelvra-session] write_session ERR (non bloquant): {}", written.error().message);

    // Unlike the session above, the key file is required: an error here fails the whole task.
    TRY(write_key_file(TRY(kelvra_dir_file(k_shared_key_file)), key.key));
    spdlog::info("[kelvra-session] clé écrite (suffix=…{}) — terminé", suffix);
    return Provisioned { std::move(email), std::move(suffix) };
}

Result<KelvraLoginResult> kelvra_login(std::string_view api_base)
{
    // Checked before the browser opens, so a base that is not the configured one ends the sign-in
    // before any code or token exists.
    auto base = TRY(owned_api_base(api_base));
    // No sign-in in the browser that could not end in a token request.
    if (!curl_library())
        return make_error(k_curl_unavailable);
    auto const& s = g_settings;
    spdlog::info("[kelvra-login] start");
    auto verifier = pkce_verifier();
    auto state = random_state();
    // Only the challenge derived from the verifier travels through the browser. The verifier
    // itself is first sent with the code in the token request, which ties the two together.
    auto url = authorization_url(s, pkce_challenge(verifier), state);

    auto callback = TRY(callback_through_browser(listener(s.listener_port, s.callback_wait, state), url, s.open_url));
    if (callback.state != state)
        return make_error(fmt::format("State mismatch (attendu {}, reçu {}) — possible CSRF", state, callback.state));

    spdlog::info("[kelvra-login] callback OK, exchange code → token");
    auto token = TRY(token_request(
        token_form({ { "grant_type", "authorization_code" }, { "client_id", s.client_id }, { "code", callback.code },
            { "code_verifier", verifier }, { "redirect_uri", redirect_uri(s) } }),
        TokenFlow::Login));

    spdlog::info("[kelvra-login] token OK, finalize session");
    // Taken only now, so that a user lingering in the browser does not hold up a renewal. The old
    // key id has to be read under the lock: if a renewal replaced key 7 with key 8 meanwhile, an
    // earlier reading would revoke 7 and leave 8 active.
    std::lock_guard lock(g_session_task);
    int64_t old_key_id = 0;
    // A missing or unreadable session leaves the id at 0, which skips the revocation and does not
    // stop the login.
    if (auto stored = maker_store().read_session<SessionData>(credential_store::k_maker_session_file);
        stored && *stored)
        old_key_id = (*stored)->key_id;
    return run_session_task(base, token, old_key_id);
}

Result<KelvraLoginResult> kelvra_renew(std::string_view api_base)
{
    auto base = TRY(owned_api_base(api_base));
    if (!curl_library())
        return make_error(k_curl_unavailable);
    // Held from the reading of the session to its replacement, so two renewals can't both spend
    // the same refresh token; the second one reads what the first has stored.
    std::lock_guard lock(g_session_task);
    auto stored = TRY(maker_store().read_session<SessionData>(credential_store::k_maker_session_file));
    if (!stored)
        return make_error("Aucune session — login requis");
    // The token answer may omit refresh_token, which is then stored as "", so a session can exist
    // and still not be renewable.
    if (stored->refresh.empty())
        return make_error("Session sans refresh_token — login requis");
    spdlog::info("[kelvra-renew] refresh token → access token");
    auto token = TRY(token_request(token_form({ { "grant_type", "refresh_token" }, { "client_id", g_settings.client_id },
                                       { "refresh_token", stored->refresh } }),
        TokenFlow::Renew));
    return run_session_task(base, token, stored->key_id);
}

KelvraAccountStatus kelvra_account_status()
{
    auto stored = maker_store().read_session<SessionData>(credential_store::k_maker_session_file);
    if (!stored || !*stored)
        return account_status(false, std::nullopt);
    auto& email = (*stored)->email;
    // An empty stored address becomes none, so the reply carries null instead of "" while still
    // reporting the account as signed in.
    return account_status(true, email.empty() ? std::nullopt : std::optional<std::string>(std::move(email)));
}

std::optional<std::string> kelvra_user_read()
{
    return kelvra_account_status().email;
}

Result<void> kelvra_logout()
{
    (void)maker_store().delete_session(credential_store::k_maker_session_file);
    return remove_key_file(TRY(kelvra_dir_file(k_shared_key_file)));
}

UrlOpener following_opener()
{
    // Fetches on its own thread because the redirect leads back to our listener, which is served
    // only after the opener returns; fetching in place would block both. The address is captured
    // by copy, as the detached thread outlives this call.
    return [](std::string const& url) -> Result<void> {
        std::thread([url] { (void)exchange("GET", url, {}, {}, true); }).detach();
        return {};
    };
}

} // namespace zv::oauth_kelvra
