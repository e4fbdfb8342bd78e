#include "http.hpp"

#include <oauth_kelvra/api_key_files.hpp>
#include <oauth_kelvra/login.hpp>

#include <core/api_base.hpp>
#include <core/base64.hpp>
#include <core/url_safe.hpp>
#include <core/curl_library.hpp>
#include <core/http_status.hpp>
#include <core/json/reader.hpp>
#include <core/loopback_listener.hpp>
#include <core/random.hpp>
#include <core/text.hpp>
#include <core/unix_clock.hpp>
#include <core/utf8.hpp>
#include <credential_store/instances.hpp>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>

namespace zv::oauth_kelvra {

namespace {

    LoginSettings g_settings;

    // Login and renewal mint keys: one at a time, the later one waits.
    std::mutex g_session_task;

    std::string random_bytes(size_t n)
    {
        std::string bytes(n, '\0');
        if (!fill_random(bytes.data(), n))
            throw std::runtime_error("random source unavailable");
        return bytes;
    }

    std::string redirect_uri(LoginSettings const& s)
    {
        return fmt::format("http://127.0.0.1:{}/callback", s.listener_port);
    }

    std::string token_endpoint() { return g_settings.identity_base + "/token"; }

    // At most 300 bytes, cut back to the last whole character.
    std::string body_prefix(std::string_view body)
    {
        if (body.size() <= 300)
            return std::string(body);
        size_t end = 300;
        while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
            --end;
        return std::string(body.substr(0, end));
    }

    std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields)
    {
        std::string out;
        for (auto const& [name, value] : fields) {
            if (!out.empty())
                out += '&';
            out += name;
            out += '=';
            out += percent_encode(value);
        }
        return out;
    }

    std::vector<std::string> form_headers() { return { "Content-Type: application/x-www-form-urlencoded" }; }

    std::string server_unreachable_message(std::string const& base, HttpFailure const& failure)
    {
        if (failure.unreachable)
            return fmt::format("Authentification navigateur réussie, mais le serveur K.Elvra est injoignable ({}). "
                               "Vérifie ta connexion internet et réessaie.",
                base);
        return fmt::format("Erreur réseau vers le serveur K.Elvra ({}) : {}", base, failure.text);
    }

    credential_store::CredentialStore maker_store()
    {
        return credential_store::maker_session_store(g_settings.identifier);
    }

    Result<TokenResponse> token_request(std::string const& body, TokenFlow flow)
    {
        auto endpoint = token_endpoint();
        auto answer = http_exchange("POST", endpoint, form_headers(), body);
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

    Result<KelvraLoginResult> run_session_task(std::string const& base, TokenResponse const& token, int64_t old_key_id)
    {
        auto done = TRY(maker_session_provision(base, old_key_id, token));
        return KelvraLoginResult { true, std::move(done.email), std::move(done.key_suffix) };
    }

} // namespace

void configure_login(LoginSettings settings) { g_settings = std::move(settings); }
LoginSettings const& login_settings() { return g_settings; }

std::string pkce_verifier() { return base64url_encode(random_bytes(64)); }

std::string pkce_challenge(std::string_view verifier)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
    return base64url_encode(std::string_view(reinterpret_cast<char const*>(digest), size));
}

std::string random_state()
{
    auto bytes = random_bytes(16);
    std::string out;
    for (unsigned char b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

std::string percent_encode(std::string_view text) { return zv::percent_encode(text); }

std::string authorization_url(LoginSettings const& settings, std::string_view challenge, std::string_view state)
{
    return fmt::format("{}/auth?response_type=code&client_id={}&redirect_uri={}&scope={}&code_challenge={}"
                       "&code_challenge_method=S256&state={}",
        settings.identity_base, settings.client_id, percent_encode(redirect_uri(settings)), percent_encode(k_scope),
        challenge, state);
}

std::optional<std::variant<CallbackCode, std::string>> read_callback_target(std::string_view target)
{
    if (!target.starts_with("/callback"))
        return std::nullopt;
    auto q = target.find('?');
    auto query = q == std::string_view::npos ? std::string_view {} : target.substr(q + 1);
    std::optional<std::string> code, state;
    while (true) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            auto key = piece.substr(0, eq);
            auto raw = piece.substr(eq + 1);
            // "%XX" decoded, "+" kept; a stray "%" stays as written.
            std::string value;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '%' && i + 2 < raw.size() && hex_digit_value(raw[i + 1]) >= 0
                    && hex_digit_value(raw[i + 2]) >= 0) {
                    value += static_cast<char>(hex_digit_value(raw[i + 1]) * 16 + hex_digit_value(raw[i + 2]));
                    i += 2;
                } else
                    value += raw[i];
            }
            if (!is_valid_utf8(value))
                value = std::string(raw);
            if (key == "code")
                code = std::move(value);
            else if (key == "state")
                state = std::move(value);
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    if (code && state)
        return CallbackCode { std::move(*code), std::move(*state) };
    return fmt::format("Callback sans code/state : {}", target);
}

std::string callback_page(bool succeeded)
{
    constexpr std::string_view style
        = "font-family:system-ui;text-align:center;padding:48px;background:#1c2249;color:#cfe2ff";
    if (succeeded)
        return fmt::format("<html><body style='{}'><h2>✓ Connexion Zentrova réussie</h2><p>Vous pouvez fermer cet "
                           "onglet et retourner dans Zentrova.</p></body></html>",
            style);
    return fmt::format(
        "<html><body style='{}'><h2>Connexion Zentrova non aboutie. Revenez dans Zentrova.</h2></body></html>", style);
}

Result<CallbackCode> wait_for_callback(
    uint16_t port, std::chrono::milliseconds wait, std::function<Result<void>()> const& bound)
{
    auto listener = LoopbackListener::bind(port);
    if (!listener)
        return make_error(fmt::format(
            "Impossible de bind 127.0.0.1:{} ({}). Port déjà utilisé ?", port, listener.error().message));
    TRY(bound());

    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return make_error("Timeout login (300s)");
        auto request = listener->next(std::min(left, std::chrono::milliseconds(1000)));
        if (!request)
            return make_error("Timeout login (300s)");
        if (!*request)
            continue;
        auto outcome = read_callback_target((*request)->target());
        (*request)->answer_html(callback_page(outcome && std::holds_alternative<CallbackCode>(*outcome)));
        if (!outcome)
            continue;
        if (auto* got = std::get_if<CallbackCode>(&*outcome))
            return std::move(*got);
        return make_error(std::get<std::string>(*outcome));
    }
}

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
    auto decoded = base64_decode(standard + std::string((4 - standard.size() % 4) % 4, '='));
    if (!decoded && standard.find('=') != std::string::npos)
        decoded = base64_decode(standard);
    if (!decoded)
        return {};
    auto value = json::parse(*decoded);
    if (!value || !value->is_object())
        return {};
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
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

Result<Provisioned> maker_session_provision(std::string const& base, int64_t old_key_id, TokenResponse const& token)
{
    auto email = email_from_jwt(token.access_token);
    spdlog::info("[kelvra-session] token OK (email={}), provision user", email);
    std::vector<std::string> bearer { "Authorization: Bearer " + token.access_token };

    auto me = http_exchange("GET", base + "/users/me", bearer);
    if (!me)
        return make_error(server_unreachable_message(base, me.error()));
    if (me->status < 200 || me->status > 299)
        return make_error(
            fmt::format("Provisionnement compte a échoué : {} — {}", status_text(me->status), body_prefix(me->body)));

    if (old_key_id >= 1) {
        auto revoked = http_exchange("DELETE", fmt::format("{}/api-keys/{}", base, old_key_id), bearer);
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
    auto minted = http_exchange(
        "POST", base + "/api-keys", mint_headers, fmt::format(R"({{"name":"Zentrova Desktop {}"}})", now));
    if (!minted)
        return make_error(server_unreachable_message(base, minted.error()));
    if (minted->status < 200 || minted->status > 299)
        return make_error(
            fmt::format("Mint clé API a échoué : {} — {}", status_text(minted->status), body_prefix(minted->body)));
    auto key = TRY(read_mint_response(minted->body));
    auto suffix = api_key_suffix(key.key);

    SessionData session { token.refresh_token, system_unix_seconds()() + token.expires_in, email, key.id };
    if (auto written = maker_store().write_session(credential_store::k_maker_session_file, session); !written)
        spdlog::warn("[kelvra-session] write_session ERR (non bloquant): {}", written.error().message);

    TRY(write_key_file(TRY(kelvra_dir_file(k_shared_key_file)), key.key));
    spdlog::info("[kelvra-session] clé écrite (suffix=…{}) — terminé", suffix);
    return Provisioned { std::move(email), std::move(suffix) };
}

Result<KelvraLoginResult> kelvra_login(std::string_view api_base)
{
    auto base = TRY(checked_api_base(api_base));
    // No sign-in in the browser that could not end in a token request.
    if (!curl_library())
        return make_error(k_curl_unavailable);
    auto const& s = g_settings;
    spdlog::info("[kelvra-login] start");
    auto verifier = pkce_verifier();
    auto state = random_state();
    auto url = authorization_url(s, pkce_challenge(verifier), state);

    // The listener runs on its own thread; the browser is opened once it is bound, and a failure
    // to open it closes the listener.
    std::optional<Result<CallbackCode>> outcome;
    std::thread listener([&] {
        try {
            outcome = wait_for_callback(s.listener_port, s.callback_wait, [&]() -> Result<void> {
                if (auto opened = s.open_url(url); !opened) {
                    return make_error("Ouverture navigateur : " + opened.error().message);
                }
                return {};
            });
        } catch (...) {
            outcome.reset();
        }
    });
    listener.join();
    if (!outcome)
        return make_error("thread callback paniqué");
    auto callback = TRY(std::move(*outcome));
    if (callback.state != state)
        return make_error(fmt::format("State mismatch (attendu {}, reçu {}) — possible CSRF", state, callback.state));

    spdlog::info("[kelvra-login] callback OK, exchange code → token");
    auto token = TRY(token_request(
        form({ { "grant_type", "authorization_code" }, { "client_id", s.client_id }, { "code", callback.code },
            { "code_verifier", verifier }, { "redirect_uri", redirect_uri(s) } }),
        TokenFlow::Login));

    spdlog::info("[kelvra-login] token OK, finalize session");
    std::lock_guard lock(g_session_task);
    int64_t old_key_id = 0;
    if (auto stored = maker_store().read_session<SessionData>(credential_store::k_maker_session_file);
        stored && *stored)
        old_key_id = (*stored)->key_id;
    return run_session_task(base, token, old_key_id);
}

Result<KelvraLoginResult> kelvra_renew(std::string_view api_base)
{
    auto base = TRY(checked_api_base(api_base));
    if (!curl_library())
        return make_error(k_curl_unavailable);
    std::lock_guard lock(g_session_task);
    auto stored = TRY(maker_store().read_session<SessionData>(credential_store::k_maker_session_file));
    if (!stored)
        return make_error("Aucune session — login requis");
    if (stored->refresh.empty())
        return make_error("Session sans refresh_token — login requis");
    spdlog::info("[kelvra-renew] refresh token → access token");
    auto token = TRY(token_request(form({ { "grant_type", "refresh_token" }, { "client_id", g_settings.client_id },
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
    return account_status(true, email.empty() ? std::nullopt : std::optional<std::string>(std::move(email)));
}

Result<void> kelvra_logout()
{
    (void)maker_store().delete_session(credential_store::k_maker_session_file);
    return remove_key_file(TRY(kelvra_dir_file(k_shared_key_file)));
}

UrlOpener following_opener()
{
    return [](std::string const& url) -> Result<void> {
        std::thread([url] { (void)http_exchange("GET", url, {}, {}, true); }).detach();
        return {};
    };
}

} // namespace zv::oauth_kelvra
