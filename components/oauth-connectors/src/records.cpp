/*
 * Turns raw connector data into the records handed back to the caller: a status, a call response
 * or parsed tokens. Failures come back as Result errors with French messages. A response body must
 * pass the size limit first; then its filtered content type and its bytes decide whether it
 * travels as text or as base64. The functions keep no state between calls.
 */
#include <oauth_connectors/records.hpp>

#include <core/base64.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <algorithm>

namespace zv::oauth_connectors {

namespace {

// Visible ASCII and tabs only; anything else makes the header unusable for the page.
std::optional<std::string> visible_header(std::optional<std::string_view> value)
{
    // An absent header and one with a forbidden byte both give nullopt, but an empty header
    // passes, since all_of holds for no characters.
    if (!value)
        return std::nullopt;
    bool visible = std::all_of(value->begin(), value->end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 32 && b <= 126);
    });
    if (!visible)
        return std::nullopt;
    return std::string(*value);
}

bool is_textual(std::string_view content_type)
{
    std::string lowered = ascii_lower(content_type);
    // Substring matches also let in types such as "image/svg+xml".
    return lowered.starts_with("text/") || lowered.find("json") != std::string::npos
        || lowered.find("xml") != std::string::npos;
}

} // namespace

ConnectorStatus connector_status(std::string_view provider, std::string_view client_id, std::optional<SessionSummary> const& session)
{
    ConnectorStatus status;
    status.provider = std::string(provider);
    // A client id made only of blanks counts as not configured.
    status.configured = !trim_ascii(client_id).empty();
    if (session) {
        status.connected = true;
        status.account = session->account;
        status.scopes = session->scopes;
        status.expires_at = session->expires_at;
    }
    return status;
}

Result<void> check_answer_size(std::optional<uint64_t> announced_length, uint64_t read_so_far)
{
    // The bytes read catch a body whose announced length is absent or too low; exactly
    // k_max_answer_bytes still passes.
    if ((announced_length && *announced_length > k_max_answer_bytes) || read_so_far > k_max_answer_bytes)
        return make_error("réponse trop grande (> 8 Mo)");
    return {};
}

Result<ConnectorCallResponse> connector_call_response(uint16_t status, std::optional<std::string_view> content_type,
    std::optional<std::string_view> retry_after, std::string_view body)
{
    TRY(check_answer_size(std::nullopt, body.size()));
    ConnectorCallResponse out;
    out.status = status;
    out.content_type = visible_header(content_type).value_or("");
    out.retry_after = visible_header(retry_after);
    // A missing or rejected type became "" above and so goes to base64, as does "text/plain" with
    // invalid UTF-8.
    if (is_textual(out.content_type) && is_valid_utf8(body))
        out.text = std::string(body);
    else
        out.body_b64 = base64_encode(body);
    return out;
}

Result<TokenResponse> read_token_response(std::string_view body)
{
    auto token = json::from_text<TokenResponse>(body);
    if (!token)
        return make_error("réponse jeton illisible : " + token.error().message);
    return token;
}

} // namespace zv::oauth_connectors
