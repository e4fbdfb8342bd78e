#include <oauth_openai/account.hpp>
#include <oauth_openai/commands.hpp>

#include <core/json/reader.hpp>
#include <core/text.hpp>

namespace zv::oauth_openai {

namespace {

    // The text of the body's member `key` as the page wrote it (the last one when repeated), so
    // that it is forwarded byte for byte. The body has already been read whole as JSON.
    std::string member_text(std::string_view body, std::string_view key)
    {
        json::TextSource source(body);
        std::string found;
        if (!source.begin_object())
            return found;
        std::string name;
        while (true) {
            auto more = source.next_key(name);
            if (!more || !*more)
                break;
            auto start = source.offset();
            if (!source.skip())
                break;
            if (name == key)
                found = std::string(trim_ascii(body.substr(start, source.offset() - start)));
        }
        return found;
    }

} // namespace

void bind_commands(shell::CommandBinder& b)
{
    b.sync("oauth_openai_status", [](shell::CommandCall&) -> Result<OpenAiAuthStatus> { return oauth_openai_status(); });
    // The others wait on the network (the sign-in on the browser, up to its time limit): blocking jobs.
    b.blocking("oauth_openai_login", [](shell::CommandCall&) -> Result<OpenAiLoginResult> { return oauth_openai_login(); });
    b.blocking("oauth_openai_get_access_token",
        [](shell::CommandCall&) -> Result<OpenAiAccessToken> { return oauth_openai_get_access_token(); });
    b.blocking("oauth_openai_logout", [](shell::CommandCall&) -> Result<void> {
        oauth_openai_logout();
        return {};
    });
    b.blocking("oauth_openai_call", [](shell::CommandCall& call) -> Result<std::string> {
        auto model = TRY(call.arg<std::string>("model"));
        TRY(call.arg<json::Value>("input"));
        auto instructions = TRY(call.arg<std::string>("instructions"));
        return oauth_openai_call(model, member_text(call.raw_body(), "input"), instructions);
    });
    b.blocking("oauth_openai_get_usage", [](shell::CommandCall& call) -> Result<OpenAiUsageReport> {
        auto force = TRY(call.arg<bool>("force"));
        auto api_key = TRY(call.arg<std::string>("apiKey"));
        auto api_base = TRY(call.arg<std::string>("apiBase"));
        return oauth_openai_get_usage(force, api_key, api_base);
    });
    b.blocking("ollama_get_usage", [](shell::CommandCall& call) -> Result<OllamaUsageReport> {
        auto force = TRY(call.arg<bool>("force"));
        auto api_base = TRY(call.arg<std::string>("apiBase"));
        auto api_key = TRY(call.arg<std::string>("apiKey"));
        return ollama_get_usage(force, api_key, api_base);
    });
    b.blocking("oauth_openai_reimport", [](shell::CommandCall& call) -> Result<OpenAiReimportResult> {
        return oauth_openai_reimport(TRY(call.arg<std::string>("apiBase")));
    });
}

} // namespace zv::oauth_openai
