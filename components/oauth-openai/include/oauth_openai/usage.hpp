#pragma once
// The usage reports of the OpenAI subscription and of the Ollama account, both served by the
// maker API, filled from its answers and kept for a minute per API base and key.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::oauth_openai {

struct UsageWindow {
    double used_percent { 0 };
    double elapsed_percent { 0 };
    uint64_t limit_window_seconds { 0 };
    uint64_t reset_after_seconds { 0 };
    uint64_t reset_at { 0 };
};

struct OpenAiUsageReport {
    bool allowed { true };
    bool limit_reached { false };
    std::vector<UsageWindow> windows;
    uint64_t fetched_at { 0 };
};

struct OllamaModelUsage {
    std::string name;
    uint64_t request_count { 0 };
};

struct OllamaUsageWindow {
    std::string kind;
    double used_percent { 0 };
    uint64_t request_count { 0 };
    std::vector<OllamaModelUsage> models;
};

struct OllamaUsageReport {
    std::vector<OllamaUsageWindow> windows;
    uint64_t fetched_at { 0 };
};

inline auto json_record(json::Tag<UsageWindow>)
{
    using namespace zv::json;
    return record<UsageWindow>("UsageWindow", field("used_percent", &UsageWindow::used_percent),
        field("elapsed_percent", &UsageWindow::elapsed_percent),
        field("limit_window_seconds", &UsageWindow::limit_window_seconds),
        field("reset_after_seconds", &UsageWindow::reset_after_seconds), field("reset_at", &UsageWindow::reset_at));
}

inline auto json_record(json::Tag<OpenAiUsageReport>)
{
    using namespace zv::json;
    return record<OpenAiUsageReport>("OpenAiUsageReport", field("allowed", &OpenAiUsageReport::allowed),
        field("limit_reached", &OpenAiUsageReport::limit_reached), field("windows", &OpenAiUsageReport::windows),
        field("fetched_at", &OpenAiUsageReport::fetched_at));
}

inline auto json_record(json::Tag<OllamaModelUsage>)
{
    using namespace zv::json;
    return record<OllamaModelUsage>("OllamaModelUsage", field("name", &OllamaModelUsage::name),
        field("request_count", &OllamaModelUsage::request_count));
}

inline auto json_record(json::Tag<OllamaUsageWindow>)
{
    using namespace zv::json;
    return record<OllamaUsageWindow>("OllamaUsageWindow", field("kind", &OllamaUsageWindow::kind),
        field("used_percent", &OllamaUsageWindow::used_percent),
        field("request_count", &OllamaUsageWindow::request_count), field("models", &OllamaUsageWindow::models));
}

inline auto json_record(json::Tag<OllamaUsageReport>)
{
    using namespace zv::json;
    return record<OllamaUsageReport>("OllamaUsageReport", field("windows", &OllamaUsageReport::windows),
        field("fetched_at", &OllamaUsageReport::fetched_at));
}

// From the answer of `/codex/usage`; the failure texts are the command's whole message.
Result<OpenAiUsageReport> fill_openai_usage(json::Value const& answer, uint64_t fetched_at);
// From the answer of `/ollama/usage`.
Result<OllamaUsageReport> fill_ollama_usage(json::Value const& answer, uint64_t fetched_at);

// A kept report no longer answers once one of its windows has reset.
bool outlived(OpenAiUsageReport const& report, uint64_t now_unix);
inline bool outlived(OllamaUsageReport const&, uint64_t) { return false; }

// The last report of one command, answered again for under a minute to the same base and key.
template<typename Report>
class UsageSlot {
public:
    using Steady = std::function<std::chrono::steady_clock::time_point()>;

    explicit UsageSlot(Steady steady = [] { return std::chrono::steady_clock::now(); })
        : m_steady(std::move(steady))
    {
    }

    std::optional<Report> fresh(std::string_view api_base, std::string_view api_key, uint64_t now_unix) const
    {
        std::lock_guard lock(m_mutex);
        if (!m_report || m_base != api_base || m_key_digest != key_digest(api_key))
            return std::nullopt;
        if (m_steady() - m_fetched >= std::chrono::seconds(60) || outlived(*m_report, now_unix))
            return std::nullopt;
        return m_report;
    }

    // Only a successful report replaces the kept one.
    void keep(std::string_view api_base, std::string_view api_key, Report report)
    {
        std::lock_guard lock(m_mutex);
        m_base = std::string(api_base);
        m_key_digest = key_digest(api_key);
        m_fetched = m_steady();
        m_report = std::move(report);
    }

private:
    static std::string key_digest(std::string_view api_key);

    Steady m_steady;
    mutable std::mutex m_mutex;
    std::string m_base;
    std::string m_key_digest; // the key itself is never kept here
    std::chrono::steady_clock::time_point m_fetched {};
    std::optional<Report> m_report;
};

// SHA-256 of the key, hexadecimal.
std::string usage_key_digest(std::string_view api_key);

template<typename Report>
std::string UsageSlot<Report>::key_digest(std::string_view api_key)
{
    return usage_key_digest(api_key);
}

// The process-wide slots of `oauth_openai_get_usage` and `ollama_get_usage`.
UsageSlot<OpenAiUsageReport>& openai_usage_slot();
UsageSlot<OllamaUsageReport>& ollama_usage_slot();

} // namespace zv::oauth_openai
