#include "exchange.hpp"

#include <oauth_openai/account.hpp>

#include <core/http_status.hpp>
#include <core/json/reader.hpp>
#include <core/json/writer.hpp>
#include <core/utf8.hpp>
#include <oauth_kelvra/api_key_files.hpp>
#include <oauth_kelvra/login.hpp>
#include <telemetry/network_audit.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace zv::oauth_openai {

namespace {

    // The whole event stream is answered at once; a reply past this is cut off as an error.
    constexpr uint64_t k_max_stream = 32 * 1024 * 1024;
    constexpr auto k_stream_timeout = std::chrono::minutes(10);

    constexpr char const* k_header_refused = "valeur d'en-tête refusée (caractère de contrôle)";

    struct ImportBody {
        std::string access_token;
        std::string refresh_token;
        std::string account_id;
        uint64_t expires_at { 0 };
        std::string provider;
    };

    auto json_record(json::Tag<ImportBody>)
    {
        using namespace zv::json;
        return record<ImportBody>("ImportBody", field("access_token", &ImportBody::access_token),
            field("refresh_token", &ImportBody::refresh_token), field("account_id", &ImportBody::account_id),
            field("expires_at", &ImportBody::expires_at), field("provider", &ImportBody::provider));
    }

    bool succeeded(long status) { return status >= 200 && status <= 299; }

    // The base a usage report is kept under: the page's text without its trailing slashes.
    std::string_view slot_base(std::string_view api_base)
    {
        while (api_base.ends_with('/'))
            api_base.remove_suffix(1);
        return api_base;
    }

    // What both usage commands check before the key leaves: the key itself, then the base it goes
    // to, which must be the configured maker API whatever the page names.
    Result<std::string> checked_usage_base(std::string_view api_key, std::string_view api_base)
    {
        if (api_key.empty())
            return make_error("clé K.Elvra absente (saisir dans les réglages)");
        if (!header_safe(api_key))
            return make_error(k_header_refused);
        return oauth_kelvra::owned_api_base(api_base);
    }

} // namespace

Result<std::string> oauth_openai_call(std::string_view model, std::string_view input_json, std::string_view instructions)
{
    auto fresh = TRY(ensure_fresh_session());
    if (!header_safe(fresh.access) || !header_safe(fresh.account_id))
        return make_error(k_header_refused);
    auto endpoint = openai_settings().backend_base + "/backend-api/codex/responses";
    HttpRequest request { "POST", endpoint,
        { "Authorization: Bearer " + fresh.access, "chatgpt-account-id: " + fresh.account_id,
            "OpenAI-Beta: responses=experimental", fmt::format("originator: {}", k_originator),
            "accept: text/event-stream", "Content-Type: application/json" },
        fmt::format(R"({{"model":{},"instructions":{},"input":{},"stream":true,"store":false}})",
            json::write(json::Value(model)), json::write(json::Value(instructions)), input_json) };
    request.max_body = k_max_stream;
    auto answer = exchange(std::move(request), k_stream_timeout);
    if (!answer)
        return make_error(fmt::format("POST {} : {}", endpoint, answer.error().text));
    auto body = utf8_lossy(answer->body);
    if (!succeeded(answer->status))
        return make_error(fmt::format("Codex responses a échoué : {} — {}", status_text(answer->status), body));
    return body;
}

Result<OpenAiUsageReport> oauth_openai_get_usage(bool force, std::string_view api_key, std::string_view api_base)
{
    auto now = openai_settings().clock();
    auto& slot = openai_usage_slot();
    if (!force) {
        if (auto kept = slot.fresh(slot_base(api_base), api_key, now))
            return *kept;
    }
    auto base = TRY(checked_usage_base(api_key, api_base));
    auto address = base + "/codex/usage";
    auto answer = exchange({ "GET", address,
        { "Authorization: Bearer " + std::string(api_key), "Accept: application/json" } });
    if (!answer)
        return make_error(fmt::format("GET {} : {}", address, answer.error().text));
    auto body = utf8_lossy(answer->body);
    if (!succeeded(answer->status))
        return make_error(
            fmt::format("{} {} : {}", address, status_text(answer->status), utf8_byte_prefix(body, 300)));
    auto value = json::parse(body);
    if (!value)
        return make_error("usage JSON parse : " + value.error().message);
    auto report = TRY(fill_openai_usage(*value, now));
    slot.keep(base, api_key, report);
    return report;
}

Result<OllamaUsageReport> ollama_get_usage(bool force, std::string_view api_key, std::string_view api_base)
{
    auto& slot = ollama_usage_slot();
    if (!force) {
        if (auto kept = slot.fresh(slot_base(api_base), api_key, 0))
            return *kept;
    }
    auto base = TRY(checked_usage_base(api_key, api_base));
    auto address = base + "/ollama/usage";
    auto origin = telemetry::derive_audit_origin(address).value_or("http://origine-inconnue");
    auto audit = telemetry::network_audit_begin(telemetry::k_native_http_transport, "usage-ollama", origin, "GET");
    auto answer = exchange({ "GET", address,
        { "Authorization: Bearer " + std::string(api_key), "Accept: application/json" } });
    if (!answer) {
        telemetry::network_audit_finish(std::move(audit), std::nullopt, "transport-error");
        return make_error(fmt::format("GET {} : {}", address, answer.error().text));
    }
    auto status = static_cast<uint16_t>(answer->status);
    telemetry::network_audit_finish(std::move(audit), status, telemetry::audit_result_of(status));
    auto body = utf8_lossy(answer->body);
    if (!succeeded(answer->status))
        return make_error(fmt::format("{} {} : {}", address, answer->status, utf8_byte_prefix(body, 300)));
    auto value = json::parse(body);
    if (!value)
        return make_error("usage JSON parse : " + value.error().message);
    auto report = TRY(fill_ollama_usage(*value, openai_settings().clock()));
    slot.keep(base, api_key, report);
    return report;
}

Result<OpenAiReimportResult> oauth_openai_reimport(std::string_view api_base)
{
    auto key = TRY(oauth_kelvra::read_key_file(TRY(oauth_kelvra::kelvra_dir_file(oauth_kelvra::k_shared_key_file))));
    if (!key)
        return make_error("Pas de clé K.Elvra (~/.kelvra/desktop_api_key) — connecte-toi d'abord.");
    if (!header_safe(*key))
        return make_error(k_header_refused);
    auto base = TRY(oauth_kelvra::owned_api_base(api_base));
    TRY(ensure_fresh_session());
    auto session = TRY(read_session());
    if (!session)
        return make_error("Pas de session OAuth locale — fais d'abord le login navigateur.");
    auto address = reimport_backend(base);
    auto answer = exchange({ "POST", address, { "Authorization: Bearer " + *key, "Content-Type: application/json" },
        json::to_text(ImportBody { session->access, session->refresh, session->account_id, session->expires_at,
            "chatgpt" }) });
    if (!answer)
        return make_error(fmt::format("POST {} : {}", address, answer.error().text));
    if (answer->status == 409)
        return make_error(fmt::format("⚠ Garde-fou de binding (409) : {} — NE PAS forcer (casserait l'autre backend).",
            error_detail(answer->body)));
    if (!succeeded(answer->status))
        return make_error(
            fmt::format("Réimport échec {} : {}", status_text(answer->status), error_detail(answer->body)));
    spdlog::info("[oauth] reimport OK → {} (account={})", address, session->account_id);
    return OpenAiReimportResult { session->account_id, session->expires_at, address };
}

} // namespace zv::oauth_openai
