#pragma once
// The maker-account records: the replies of the status, login and renewal commands, and the
// identity server's and maker API's answers the sign-in reads.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::oauth_kelvra {

struct KelvraAccountStatus {
    bool logged_in { false };
    std::optional<std::string> email; // always none when signed out
};

inline auto json_record(json::Tag<KelvraAccountStatus>)
{
    using namespace zv::json;
    return record<KelvraAccountStatus>("KelvraAccountStatus", field("logged_in", &KelvraAccountStatus::logged_in),
        field("email", &KelvraAccountStatus::email));
}

// A session that could not be read counts as signed out.
KelvraAccountStatus account_status(bool session_read, std::optional<std::string> email);

struct KelvraLoginResult {
    bool success { true };
    std::string email;
    std::string key_suffix;
};

inline auto json_record(json::Tag<KelvraLoginResult>)
{
    using namespace zv::json;
    return record<KelvraLoginResult>("KelvraLoginResult", field("success", &KelvraLoginResult::success),
        field("email", &KelvraLoginResult::email), field("key_suffix", &KelvraLoginResult::key_suffix));
}

// The last four characters (not bytes) of a minted key; the whole key when it is shorter.
std::string api_key_suffix(std::string_view key);

// The identity server's token answer.
struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    uint64_t expires_in { 0 };
};

inline auto json_record(json::Tag<TokenResponse>)
{
    using namespace zv::json;
    return record<TokenResponse>("TokenResponse", field("access_token", &TokenResponse::access_token),
        defaulted("refresh_token", &TokenResponse::refresh_token), defaulted("expires_in", &TokenResponse::expires_in));
}

enum class TokenFlow : uint8_t {
    Login, // "Parse réponse token : "
    Renew, // "Parse réponse refresh : "
};

// The HTTP client's JSON reading: its message is the same whatever the reason.
Result<TokenResponse> read_token_response(std::string_view body, TokenFlow flow);

// The maker API's answer to the key-minting request.
struct MintKeyResponse {
    int64_t id { 0 };
    std::string key;
};

inline auto json_record(json::Tag<MintKeyResponse>)
{
    using namespace zv::json;
    return record<MintKeyResponse>("MintKeyResponse", field("id", &MintKeyResponse::id), field("key", &MintKeyResponse::key));
}

// "Parse réponse mint : {error} — {body}", every `key` member of the quoted body masked.
Result<MintKeyResponse> read_mint_response(std::string_view body);

// The text with the value of every `key` member replaced by "«masquée»".
std::string mask_key_members(std::string_view text);

// The maker-account session, sealed in the maker credential store.
struct SessionData {
    std::string refresh;
    uint64_t expires_at { 0 };
    std::string email;
    int64_t key_id { 0 }; // 0 or less: no key minted
};

inline auto json_record(json::Tag<SessionData>)
{
    using namespace zv::json;
    return record<SessionData>("SessionData", field("refresh", &SessionData::refresh),
        field("expires_at", &SessionData::expires_at), field("email", &SessionData::email),
        field("key_id", &SessionData::key_id));
}

} // namespace zv::oauth_kelvra
