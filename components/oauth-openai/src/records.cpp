#include <oauth_openai/records.hpp>

namespace zv::oauth_openai {

Result<TokenResponse> read_token_response(std::string_view body, TokenFlow flow)
{
    auto token = json::from_text<TokenResponse>(body);
    if (!token)
        return make_error(std::string(flow == TokenFlow::Login ? "Parse réponse token : " : "Parse refresh : ")
            + "error decoding response body");
    return token;
}

OpenAiLoginResult login_result(std::string account_id, uint64_t signed_in_at, TokenResponse const& token)
{
    return { true, std::move(account_id), signed_in_at + token.expires_in };
}

std::string reimport_backend(std::string_view api_base)
{
    while (api_base.ends_with('/'))
        api_base.remove_suffix(1);
    return std::string(api_base) + "/admin/oauth-chatgpt/import";
}

} // namespace zv::oauth_openai
