/*
 * Carries a page's request to a provider and brings the answer back. connector_call resolves the
 * provider, has the guard build the outgoing request, gets a bearer token from
 * connector_token_exchange and hands both to send, which also reads an event before its guests are
 * changed. The token mutex covers reading, renewing and storing a session but not the API request,
 * so calls that have their tokens do not wait for one another.
 */
#include <oauth_connectors/call.hpp>
#include <oauth_connectors/login.hpp>
#include <oauth_connectors/session_store.hpp>

#include <core/curl_library.hpp>
#include <core/http_exchange.hpp>
#include <core/json/codec.hpp>

#include <mutex>

namespace zv::oauth_connectors {

namespace {

    // Calls run as blocking jobs, so a plain lock holds no runtime worker while it waits.
    std::mutex g_token_lock;

    constexpr auto k_request_timeout = std::chrono::seconds(60);
    constexpr std::string_view k_relogin = " — reconnexion requise";

    // An HTTP error status is still a result here; only a failed exchange becomes an error, so
    // callers must look at the status themselves.
    Result<HttpAnswer> send(ConnectorProvider const& provider, OutgoingRequest const& out, std::string const& token)
    {
        HttpRequest request;
        request.method = out.method;
        request.url = out.url;
        request.headers.push_back("Authorization: Bearer " + token);
        for (auto const& [name, value] : out.headers)
            request.headers.push_back(name + ": " + value);
        // An empty body still tells curl the request has one (a POST of nothing).
        if (out.body)
            request.body = *out.body;
        else if (out.method == "POST" || out.method == "PUT" || out.method == "PATCH")
            request.body = std::string();
        request.timeout = k_request_timeout;
        request.max_body = k_max_answer_bytes;
        auto answer = http_exchange(request);
        if (!answer) {
            // Passing 8388609, one byte above the cap, makes check_answer_size fail and supplies
            // its own wording for the error.
            if (answer.error().kind == HttpFailure::Kind::TooLarge)
                return std::unexpected(check_answer_size(k_max_answer_bytes + 1, 0).error());
            return make_error(provider.descriptor.id + " : " + answer.error().text);
        }
        return std::move(*answer);
    }

    // A change that sets an event's guests goes only when it keeps every guest the event has now:
    // the provider mails the ones removed.
    Result<void> check_no_guest_removed(ConnectorProvider const& provider, OutgoingRequest const& out,
        std::string const& token)
    {
        OutgoingRequest read;
        read.method = "GET";
        read.url = out.event_url;
        auto answer = TRY(send(provider, read, token));
        // A non-2xx status and unreadable JSON both end as an error, whose text is dropped for the
        // message below; either way the change is not sent.
        auto event = answer.status >= 200 && answer.status <= 299 ? json::from_text<json::Value>(answer.body)
                                                                   : Result<json::Value>(make_error(""));
        if (!event)
            return make_error("corps refusé par le connecteur : invités actuels illisibles (" + std::to_string(answer.status)
                + "), retrait d'invité non vérifiable");
        // With guests a and b on the event and only a kept, this yields b and the change stops.
        if (auto removed = removed_attendee(*event, *out.kept_attendees))
            return make_error(
                "corps refusé par le connecteur : « attendees » sans " + *removed + " (retrait d'invité jamais relayé)");
        return {};
    }

} // namespace

Result<std::string> connector_token_exchange(ConnectorProvider const& provider, bool force, UnixSecondsClock const& now)
{
    // Taken before the session is read, so a caller that waited sees what the previous holder
    // stored and, unless forced, reuses that token.
    std::lock_guard lock(g_token_lock);
    auto stored = TRY(read_session(provider));
    auto const& id = provider.descriptor.id;
    if (!stored)
        return make_error(id + " non connecté : connexion requise");
    auto session = std::move(*stored);
    auto at = now();
    // The subtraction is unsigned: expiry 1000 at time 1200 would wrap to a huge remainder and
    // pass as fresh, hence 0. At time 699 the 301 seconds left suffice; at 700 the token is
    // renewed.
    uint64_t left = session.expires_at > at ? session.expires_at - at : 0;
    if (!force && left >= k_fresh_margin_s)
        return session.access;
    if (session.refresh.empty())
        return make_error(id + " : session expirée, reconnexion requise");
    // Checked only once a renewal is due, so a fresh token is returned even without a configured
    // client id.
    TRY(ensure_client_registered(provider));
    auto token = post_token_form(provider, { { "grant_type", "refresh_token" }, { "refresh_token", session.refresh } }, "jeton");
    if (!token)
        return make_error(token.error().message + std::string(k_relogin));
    session.access = token->access_token;
    // An answer without a new refresh token keeps the old one, which the next renewal needs.
    if (token->refresh_token && !token->refresh_token->empty())
        session.refresh = *token->refresh_token;
    if (token->scope)
        session.scopes = *token->scope;
    // The clock is read again because the request took time. Without a stated lifetime, a renewal
    // at 1000 expires at 4600.
    session.expires_at = now() + token->expires_in.value_or(k_default_token_lifetime_s);
    TRY(write_session(provider, session));
    return session.access;
}

Result<ConnectorCallResponse> connector_call(std::string_view provider_id, CallRequest const& request)
{
    auto provider = TRY(resolve_connector_provider(connector_settings().identifier, provider_id));
    auto const& route = provider.descriptor.route;
    auto out = TRY(build_connector_request(route, request));
    if (!curl_library())
        return make_error(std::string("client HTTP : ") + k_curl_unavailable);
    auto token = TRY(connector_token_exchange(provider, false));
    if (out.kept_attendees)
        TRY(check_no_guest_removed(provider, out, token));
    auto answer = TRY(send(provider, out, token));
    // Renewed and resent once only; a second 401 reaches the page as the answer.
    if (answer.status == 401) {
        token = TRY(connector_token_exchange(provider, true));
        answer = TRY(send(provider, out, token));
    }
    return connector_call_response(static_cast<uint16_t>(answer.status), answer.header("Content-Type"),
        answer.header("Retry-After"), answer.body);
}

} // namespace zv::oauth_connectors
