#include "exchange.hpp"

#include <oauth_openai/account.hpp>

#include <core/base64.hpp>
#include <core/curl_library.hpp>
#include <core/http_status.hpp>
#include <core/json/reader.hpp>
#include <core/json/writer.hpp>
#include <core/pkce.hpp>
#include <core/url_safe.hpp>
#include <core/utf8.hpp>
#include <credential_store/instances.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace zv::oauth_openai {

namespace {

    OpenAiSettings g_settings;

    // OpenAI rotates refresh tokens: two renewals with the same one would lose the session.
    std::mutex g_refresh;

    credential_store::CredentialStore store() { return credential_store::openai_session_store(g_settings.identifier); }

    std::string token_endpoint() { return g_settings.auth_base + "/oauth/token"; }

    // base64url without padding first, then with its canonical padding.
    std::expected<std::string, std::string> decode_payload(std::string_view payload)
    {
        std::string standard(payload);
        for (auto& c : standard) {
            if (c == '-')
                c = '+';
            else if (c == '_')
                c = '/';
        }
        if (standard.find('=') == std::string::npos) {
            if (auto unpadded = base64_decode(standard + std::string((4 - standard.size() % 4) % 4, '=')))
                return unpadded;
        }
        return base64_decode(standard);
    }

} // namespace

void configure_openai(OpenAiSettings settings) { g_settings = std::move(settings); }
OpenAiSettings const& openai_settings() { return g_settings; }

std::string redirect_uri(OpenAiSettings const& s) { return fmt::format("http://localhost:{}/auth/callback", s.listener_port); }

std::string authorization_url(OpenAiSettings const& s, std::string_view challenge, std::string_view state)
{
    return fmt::format("{}/oauth/authorize?response_type=code&client_id={}&redirect_uri={}&scope={}&code_challenge={}"
                       "&code_challenge_method=S256&state={}&id_token_add_organizations=true"
                       "&codex_cli_simplified_flow=true&originator={}",
        s.auth_base, s.client_id, percent_encode(redirect_uri(s)), percent_encode(k_scope), challenge, state,
        k_originator);
}

std::string callback_page(bool succeeded)
{
    return callback_result_page("Connexion Zentrova avec ChatGPT", "#0a1830", succeeded);
}

CallbackListener listener(uint16_t port, std::chrono::milliseconds wait, std::string_view state)
{
    // The redirect names localhost, which a browser may reach on either loopback address.
    return { port, k_callback_path, wait, "Timeout login OAuth (300s)", callback_page, LoopbackHosts::Ipv4AndIpv6,
        std::string(state) };
}

Result<SignInCallback> wait_for_callback(uint16_t port, std::chrono::milliseconds wait, std::string_view state,
    std::function<Result<void>()> const& bound)
{
    return zv::wait_for_callback(listener(port, wait, state), bound);
}

Result<std::string> extract_account_id(std::string_view token)
{
    auto dot = token.find('.');
    if (dot == std::string_view::npos)
        return make_error("JWT mal formé (pas de payload)");
    auto payload = token.substr(dot + 1);
    payload = payload.substr(0, payload.find('.'));
    auto bytes = decode_payload(payload);
    if (!bytes)
        return make_error("JWT base64 decode: " + bytes.error());
    auto value = json::parse(*bytes);
    if (!value)
        return make_error("JWT JSON decode: " + value.error().message);
    auto const* claim = value->find(k_auth_claim);
    if (!claim)
        return make_error(fmt::format("claim '{}' absent", k_auth_claim));
    for (auto name : { "chatgpt_account_id", "account_id" }) {
        if (auto const* id = claim->find(name); id && id->is_string())
            return id->as_string();
    }
    if (claim->is_string())
        return claim->as_string();
    return make_error("chatgpt_account_id introuvable dans claim auth: " + json::write(*claim));
}

Result<std::optional<SessionData>> read_session()
{
    return store().read_session<SessionData>(credential_store::k_openai_session_file);
}

Result<void> write_session(SessionData const& session)
{
    return store().write_session(credential_store::k_openai_session_file, session);
}

void delete_session() { (void)store().delete_session(credential_store::k_openai_session_file); }

OpenAiAuthStatus oauth_openai_status()
{
    auto stored = read_session();
    if (!stored || !*stored)
        return {};
    return { true, (*stored)->account_id, (*stored)->expires_at };
}

std::string masked_for_log(std::string_view body)
{
    auto value = json::parse(body);
    if (!value || !value->is_object())
        return std::string(utf8_byte_prefix(utf8_lossy(body), 300));
    for (auto name : { "access_token", "refresh_token", "id_token" }) {
        if (auto* member = value->find(name))
            *member = "***";
    }
    return json::write(*value);
}

std::string error_detail(std::string_view body)
{
    if (auto value = json::parse(body)) {
        if (auto const* detail = value->find("detail"); detail && detail->is_string())
            return detail->as_string();
    }
    auto text = utf8_lossy(body);
    std::string out;
    size_t count = 0;
    for (auto c : utf8_characters(text)) {
        if (count++ == 300)
            break;
        out += c;
    }
    return out;
}

Result<FreshSession> ensure_fresh_session()
{
    std::lock_guard lock(g_refresh);
    auto session = TRY(read_session());
    if (!session)
        return make_error("Pas de session — login requis");
    auto now = g_settings.clock();
    uint64_t left = session->expires_at > now ? session->expires_at - now : 0;
    if (left >= k_refresh_margin)
        return FreshSession { session->access, session->account_id };

    auto endpoint = token_endpoint();
    auto answer = exchange({ "POST", endpoint, form_headers(),
        token_form({ { "grant_type", "refresh_token" }, { "client_id", g_settings.client_id },
            { "refresh_token", session->refresh }, { "redirect_uri", redirect_uri(g_settings) } }) });
    if (!answer)
        return make_error("Refresh POST : " + answer.error().text);
    if (answer->status < 200 || answer->status > 299)
        return make_error(
            fmt::format("Refresh a échoué : {} — {}", status_text(answer->status), utf8_lossy(answer->body)));
    auto token = TRY(read_token_response(answer->body, TokenFlow::Refresh));
    now = g_settings.clock();
    auto account_id = TRY(extract_account_id(token.access_token));
    TRY(write_session({ token.access_token, token.refresh_token, now + token.expires_in, account_id }));
    auto stored = TRY(read_session());
    if (!stored)
        return make_error("Session manquante après refresh");
    return FreshSession { stored->access, stored->account_id };
}

Result<OpenAiLoginResult> oauth_openai_login()
{
    // No sign-in in the browser that could not end in a token request.
    if (!curl_library())
        return make_error(k_curl_unavailable);
    auto const& s = g_settings;
    spdlog::info("[oauth] login: start");
    auto verifier = pkce_verifier();
    auto challenge = pkce_challenge(verifier);
    auto state = random_state();
    auto url = authorization_url(s, challenge, state);

    auto callback = TRY(callback_through_browser(listener(s.listener_port, s.callback_wait, state), url, s.open_url));
    spdlog::info("[oauth] login: callback received (code len={}, state len={})", callback.code.size(),
        callback.state.size());
    if (callback.state != state)
        return make_error(fmt::format("State mismatch (attendu {}, reçu {}) — possible CSRF", state, callback.state));
    spdlog::info("[oauth] login: state OK, exchanging code for tokens");

    auto endpoint = token_endpoint();
    auto answer = exchange({ "POST", endpoint, form_headers(),
        token_form({ { "grant_type", "authorization_code" }, { "client_id", s.client_id }, { "code", callback.code },
            { "code_verifier", verifier }, { "redirect_uri", redirect_uri(s) } }) });
    if (!answer)
        return make_error(fmt::format("POST {} : {}", endpoint, answer.error().text));
    if (answer->status < 200 || answer->status > 299) {
        spdlog::info("[oauth] login: token exchange FAILED status={} body={}", answer->status,
            masked_for_log(answer->body));
        return make_error(
            fmt::format("Token exchange a échoué : {} — {}", status_text(answer->status), utf8_lossy(answer->body)));
    }
    spdlog::info("[oauth] login: token exchange HTTP OK, parsing");
    auto token = TRY(read_token_response(answer->body, TokenFlow::Login));
    spdlog::info("[oauth] login: tokens parsed (access len={}, refresh len={}, expires_in={})",
        token.access_token.size(), token.refresh_token.size(), token.expires_in);

    auto account_id = extract_account_id(token.access_token);
    if (!account_id) {
        spdlog::warn("[oauth] login: extract_account_id ERROR: {}", account_id.error().message);
        return std::unexpected(account_id.error());
    }
    spdlog::info("[oauth] login: account_id extracted = {}", *account_id);
    auto now = s.clock();
    auto result = login_result(*account_id, now, token);
    if (auto written = write_session({ token.access_token, token.refresh_token, result.expires_at, *account_id });
        !written) {
        spdlog::warn("[oauth] write_session ERR: {}", written.error().message);
        return std::unexpected(written.error());
    }
    spdlog::info("[oauth] login: session encrypted + written to disk");
    return result;
}

Result<OpenAiAccessToken> oauth_openai_get_access_token()
{
    auto fresh = TRY(ensure_fresh_session());
    auto stored = TRY(read_session());
    if (!stored)
        return make_error("Pas de session OAuth (login requis).");
    return OpenAiAccessToken { std::move(fresh.access), std::move(fresh.account_id), stored->expires_at };
}

void oauth_openai_logout() { delete_session(); }

} // namespace zv::oauth_openai
