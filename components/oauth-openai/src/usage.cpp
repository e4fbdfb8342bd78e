#include <oauth_openai/usage.hpp>

#include <core/crypto_library.hpp>

#include <cstdio>

namespace zv::oauth_openai {

namespace {

std::optional<uint64_t> non_negative_integer(json::Value const* v)
{
    if (v && v->kind() == json::Kind::UInt)
        return v->as_uint();
    return std::nullopt;
}

bool is_missing(json::Value const* v)
{
    return !v || v->is_null();
}

Result<UsageWindow> fill_window(json::Value const& w)
{
    auto const* used = w.find("used_percent");
    if (!used || !used->is_number())
        return make_error("used_percent absent");
    auto limit = non_negative_integer(w.find("limit_window_seconds"));
    if (!limit)
        return make_error("limit_window_seconds absent");
    UsageWindow out;
    out.used_percent = used->as_f64();
    out.limit_window_seconds = *limit;
    out.reset_after_seconds = non_negative_integer(w.find("reset_after_seconds")).value_or(0);
    out.reset_at = non_negative_integer(w.find("reset_at")).value_or(0);
    if (*limit > 0) {
        uint64_t elapsed = *limit > out.reset_after_seconds ? *limit - out.reset_after_seconds : 0;
        out.elapsed_percent = static_cast<double>(elapsed) / static_cast<double>(*limit) * 100.0;
    }
    return out;
}

} // namespace

Result<OpenAiUsageReport> fill_openai_usage(json::Value const& answer, uint64_t fetched_at)
{
    auto const* rate_limit = answer.find("rate_limit");
    if (!rate_limit)
        return make_error("rate_limit absent");
    OpenAiUsageReport report;
    report.fetched_at = fetched_at;
    if (auto const* a = rate_limit->find("allowed"); a && a->is_bool())
        report.allowed = a->as_bool();
    if (auto const* l = rate_limit->find("limit_reached"); l && l->is_bool())
        report.limit_reached = l->as_bool();
    for (char const* name : { "primary_window", "secondary_window" }) {
        auto const* w = rate_limit->find(name);
        if (is_missing(w))
            continue;
        report.windows.push_back(TRY(fill_window(*w)));
    }
    return report;
}

Result<OllamaUsageReport> fill_ollama_usage(json::Value const& answer, uint64_t fetched_at)
{
    auto const* limits = answer.find("limits");
    if (!limits)
        return make_error("limits absent");
    OllamaUsageReport report;
    report.fetched_at = fetched_at;
    for (char const* kind : { "session", "weekly" }) {
        auto const* w = limits->find(kind);
        if (is_missing(w))
            continue;
        auto const* usage = w->find("usage");
        if (!usage || !usage->is_number())
            return make_error(std::string(kind) + ".usage absent ou non numérique");
        OllamaUsageWindow window;
        window.kind = kind;
        window.used_percent = usage->as_f64() * 100.0;
        if (auto const* models = w->find("models"); models && models->is_array()) {
            for (auto const& m : models->as_array()) {
                auto const* name = m.find("name");
                if (!name || !name->is_string())
                    continue;
                uint64_t count = non_negative_integer(m.find("request_count")).value_or(0);
                window.models.push_back({ name->as_string(), count });
                window.request_count += count;
            }
        }
        report.windows.push_back(std::move(window));
    }
    return report;
}

bool outlived(OpenAiUsageReport const& report, uint64_t now_unix)
{
    for (auto const& w : report.windows) {
        if (w.reset_at >= 1 && w.reset_at <= now_unix)
            return true;
    }
    return false;
}

std::string usage_key_digest(std::string_view api_key)
{
    std::string hex;
    char byte[3];
    for (unsigned char d : sha256(api_key)) {
        std::snprintf(byte, sizeof byte, "%02x", d);
        hex += byte;
    }
    return hex;
}

UsageSlot<OpenAiUsageReport>& openai_usage_slot()
{
    static UsageSlot<OpenAiUsageReport> slot;
    return slot;
}

UsageSlot<OllamaUsageReport>& ollama_usage_slot()
{
    static UsageSlot<OllamaUsageReport> slot;
    return slot;
}

} // namespace zv::oauth_openai
