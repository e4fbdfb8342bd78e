#pragma once
// What the connector commands answer the page, and the token answer their sign-in reads.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::oauth_connectors {

struct ConnectorStatus {
    std::string provider;
    bool configured { false };
    bool connected { false };
    std::string account;
    std::string scopes;
    uint64_t expires_at { 0 };
};

inline auto json_record(json::Tag<ConnectorStatus>)
{
    using namespace zv::json;
    return record<ConnectorStatus>("ConnectorStatus", field("provider", &ConnectorStatus::provider),
        field("configured", &ConnectorStatus::configured), field("connected", &ConnectorStatus::connected),
        field("account", &ConnectorStatus::account), field("scopes", &ConnectorStatus::scopes),
        field("expires_at", &ConnectorStatus::expires_at));
}

// What a stored session tells the status.
struct SessionSummary {
    std::string account;
    std::string scopes;
    uint64_t expires_at { 0 };
};

// `client_id` is the configured one; a client id of white space only is not configured.
ConnectorStatus connector_status(std::string_view provider, std::string_view client_id, std::optional<SessionSummary> const& session);

struct ConnectorCallResponse {
    uint16_t status { 0 };
    std::string content_type;
    std::optional<std::string> retry_after;
    std::optional<std::string> text;
    std::optional<std::string> body_b64;
};

inline auto json_record(json::Tag<ConnectorCallResponse>)
{
    using namespace zv::json;
    return record<ConnectorCallResponse>("ConnectorCallResponse", field("status", &ConnectorCallResponse::status),
        field("content_type", &ConnectorCallResponse::content_type),
        field("retry_after", &ConnectorCallResponse::retry_after), field("text", &ConnectorCallResponse::text),
        field("body_b64", &ConnectorCallResponse::body_b64));
}

inline constexpr uint64_t k_max_answer_bytes = 8'388'608;

// Fails with "réponse trop grande (> 8 Mo)" once an announced length or the body read so far is
// above the limit; the sender calls it as the answer arrives.
Result<void> check_answer_size(std::optional<uint64_t> announced_length, uint64_t read_so_far);

// The provider's answer as the page receives it (header values as received, none when missing).
Result<ConnectorCallResponse> connector_call_response(uint16_t status, std::optional<std::string_view> content_type,
    std::optional<std::string_view> retry_after, std::string_view body);

// The connector sign-in's token answer (Google or Microsoft token endpoint).
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<uint64_t> expires_in;
    std::optional<std::string> scope;
};

inline auto json_record(json::Tag<TokenResponse>)
{
    using namespace zv::json;
    return record<TokenResponse>("TokenResponse", field("access_token", &TokenResponse::access_token),
        defaulted("refresh_token", &TokenResponse::refresh_token), defaulted("expires_in", &TokenResponse::expires_in),
        defaulted("scope", &TokenResponse::scope));
}

// "réponse jeton illisible : " and the reader's message with its position.
Result<TokenResponse> read_token_response(std::string_view body);

// An absent lifetime counts as an hour.
inline constexpr uint64_t k_default_token_lifetime_s = 3600;

// One provider's session, sealed in the connectors' credential store.
struct Session {
    std::string access;
    std::string refresh; // empty when the provider issued none
    uint64_t expires_at { 0 };
    std::string scopes;
    std::string account;
};

inline auto json_record(json::Tag<Session>)
{
    using namespace zv::json;
    return record<Session>("Session", field("access", &Session::access), field("refresh", &Session::refresh),
        field("expires_at", &Session::expires_at), field("scopes", &Session::scopes),
        field("account", &Session::account));
}

} // namespace zv::oauth_connectors
