#pragma once
// The OpenAI-account records: the token endpoint's answer and the four replies to the page.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::oauth_openai {

// The OpenAI token endpoint's answer, at the code exchange and at every refresh.
struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    uint64_t expires_in { 0 };
};

inline auto json_record(json::Tag<TokenResponse>)
{
    using namespace zv::json;
    return record<TokenResponse>("TokenResponse", field("access_token", &TokenResponse::access_token),
        field("refresh_token", &TokenResponse::refresh_token), field("expires_in", &TokenResponse::expires_in));
}

enum class TokenFlow : uint8_t {
    Login, // "Parse réponse token : "
    Refresh, // "Parse refresh : "
};

// The HTTP client's JSON reading: its message is the same whatever the reason.
Result<TokenResponse> read_token_response(std::string_view body, TokenFlow flow);

struct OpenAiAuthStatus {
    bool logged_in { false };
    std::optional<std::string> account_id;
    std::optional<uint64_t> expires_at;
};

struct OpenAiLoginResult {
    bool success { true };
    std::string account_id;
    uint64_t expires_at { 0 };
};

struct OpenAiAccessToken {
    std::string access_token;
    std::string account_id;
    uint64_t expires_at { 0 };
};

struct OpenAiReimportResult {
    std::string account_id;
    uint64_t expires_at { 0 };
    std::string backend;
};

inline auto json_record(json::Tag<OpenAiAuthStatus>)
{
    using namespace zv::json;
    return record<OpenAiAuthStatus>("OpenAiAuthStatus", field("logged_in", &OpenAiAuthStatus::logged_in),
        field("account_id", &OpenAiAuthStatus::account_id), field("expires_at", &OpenAiAuthStatus::expires_at));
}

inline auto json_record(json::Tag<OpenAiLoginResult>)
{
    using namespace zv::json;
    return record<OpenAiLoginResult>("OpenAiLoginResult", field("success", &OpenAiLoginResult::success),
        field("account_id", &OpenAiLoginResult::account_id), field("expires_at", &OpenAiLoginResult::expires_at));
}

inline auto json_record(json::Tag<OpenAiAccessToken>)
{
    using namespace zv::json;
    return record<OpenAiAccessToken>("OpenAiAccessToken", field("access_token", &OpenAiAccessToken::access_token),
        field("account_id", &OpenAiAccessToken::account_id), field("expires_at", &OpenAiAccessToken::expires_at));
}

inline auto json_record(json::Tag<OpenAiReimportResult>)
{
    using namespace zv::json;
    return record<OpenAiReimportResult>("OpenAiReimportResult", field("account_id", &OpenAiReimportResult::account_id),
        field("expires_at", &OpenAiReimportResult::expires_at), field("backend", &OpenAiReimportResult::backend));
}

// The sign-in time plus the answer's lifetime.
OpenAiLoginResult login_result(std::string account_id, uint64_t signed_in_at, TokenResponse const& token);

// The maker API base without trailing "/", followed by the import route.
std::string reimport_backend(std::string_view api_base);

// The OpenAI-account session, sealed in the OpenAI credential store.
struct SessionData {
    std::string access;
    std::string refresh;
    uint64_t expires_at { 0 };
    std::string account_id;
};

inline auto json_record(json::Tag<SessionData>)
{
    using namespace zv::json;
    return record<SessionData>("SessionData", field("access", &SessionData::access),
        field("refresh", &SessionData::refresh), field("expires_at", &SessionData::expires_at),
        field("account_id", &SessionData::account_id));
}

} // namespace zv::oauth_openai
