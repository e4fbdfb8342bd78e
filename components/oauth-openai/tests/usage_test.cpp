#include <oauth_openai/usage.hpp>

#include <core/json/reader.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::oauth_openai;

namespace {

json::Value tree(std::string_view text)
{
    return json::parse(text).value();
}

std::string openai(std::string_view answer)
{
    auto r = fill_openai_usage(tree(answer), 1000);
    return r ? json::to_text(*r) : "ERR " + r.error().message;
}

std::string ollama(std::string_view answer)
{
    auto r = fill_ollama_usage(tree(answer), 1000);
    return r ? json::to_text(*r) : "ERR " + r.error().message;
}

} // namespace

TEST(OpenAiUsage, WindowsAndTheirElapsedShare)
{
    struct Row {
        std::string answer;
        std::string expected;
    };
    std::vector<Row> rows {
        { R"({"rate_limit":{}})", R"({"allowed":true,"limit_reached":false,"windows":[],"fetched_at":1000})" },
        { R"({"rate_limit":{"allowed":"no","limit_reached":1}})", R"({"allowed":true,"limit_reached":false,"windows":[],"fetched_at":1000})" },
        { R"({"rate_limit":{"allowed":false,"limit_reached":true,"primary_window":null}})", R"({"allowed":false,"limit_reached":true,"windows":[],"fetched_at":1000})" },
        { R"({"rate_limit":{"primary_window":{"used_percent":12.5,"limit_window_seconds":18000,"reset_after_seconds":4500}}})",
            R"({"allowed":true,"limit_reached":false,"windows":[{"used_percent":12.5,"elapsed_percent":75.0,"limit_window_seconds":18000,"reset_after_seconds":4500,"reset_at":0}],"fetched_at":1000})" },
        { R"({"rate_limit":{"secondary_window":{"used_percent":3,"limit_window_seconds":60,"reset_after_seconds":90,"reset_at":-1},"primary_window":{"used_percent":1,"limit_window_seconds":0,"reset_at":77}}})",
            R"({"allowed":true,"limit_reached":false,"windows":[{"used_percent":1.0,"elapsed_percent":0.0,"limit_window_seconds":0,"reset_after_seconds":0,"reset_at":77},{"used_percent":3.0,"elapsed_percent":0.0,"limit_window_seconds":60,"reset_after_seconds":90,"reset_at":0}],"fetched_at":1000})" },
        { R"({"rate_limit":{"primary_window":{"used_percent":1},"secondary_window":{"used_percent":1,"limit_window_seconds":5}}})", "ERR limit_window_seconds absent" },
        { R"({"rate_limit":{"primary_window":{"used_percent":1,"limit_window_seconds":5.0}}})", "ERR limit_window_seconds absent" },
        { R"({"rate_limit":{"primary_window":{"used_percent":"1","limit_window_seconds":5}}})", "ERR used_percent absent" },
        { R"({"other":1})", "ERR rate_limit absent" },
        { R"([1])", "ERR rate_limit absent" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(openai(row.answer), row.expected) << row.answer;
}

TEST(OllamaUsage, WindowsCountOnlyNamedModels)
{
    struct Row {
        std::string answer;
        std::string expected;
    };
    std::vector<Row> rows {
        { R"({"limits":{"weekly":{"usage":0.42,"models":[{"name":"a","request_count":3},{"request_count":5},{"name":"b"}]}}})",
            R"({"windows":[{"kind":"weekly","used_percent":42.0,"request_count":3,"models":[{"name":"a","request_count":3},{"name":"b","request_count":0}]}],"fetched_at":1000})" },
        { R"({"limits":{"session":{"usage":1,"models":[{"name":"a","request_count":-1},{"name":"c","request_count":2.5}]},"weekly":null}})",
            R"({"windows":[{"kind":"session","used_percent":100.0,"request_count":0,"models":[{"name":"a","request_count":0},{"name":"c","request_count":0}]}],"fetched_at":1000})" },
        { R"({"limits":{"session":{"usage":0,"models":"none"}}})",
            R"({"windows":[{"kind":"session","used_percent":0.0,"request_count":0,"models":[]}],"fetched_at":1000})" },
        { R"({"limits":[]})", R"({"windows":[],"fetched_at":1000})" },
        { R"({"limits":{"session":{"usage":"12%"}}})", "ERR session.usage absent ou non numérique" },
        { R"({"limits":{"weekly":{}}})", "ERR weekly.usage absent ou non numérique" },
        { R"({})", "ERR limits absent" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(ollama(row.answer), row.expected) << row.answer;
}

TEST(UsageSlot, AnswersForAMinuteToTheSameBaseAndKeyUntilAWindowResets)
{
    auto start = std::chrono::steady_clock::now();
    auto now = start;
    UsageSlot<OpenAiUsageReport> slot([&] { return now; });
    OpenAiUsageReport report;
    report.fetched_at = 500;
    report.windows.push_back({ 1, 0, 60, 0, 2000 });

    EXPECT_FALSE(slot.fresh("https://api", "key-1", 1000));
    slot.keep("https://api", "key-1", report);
    now = start + std::chrono::milliseconds(59'900);
    ASSERT_TRUE(slot.fresh("https://api", "key-1", 1000));
    EXPECT_EQ(slot.fresh("https://api", "key-1", 1000)->fetched_at, 500u);
    EXPECT_FALSE(slot.fresh("https://api", "key-2", 1000)); // another key fetches afresh
    EXPECT_FALSE(slot.fresh("https://other", "key-1", 1000));
    EXPECT_FALSE(slot.fresh("https://api", "key-1", 2000)); // the window has reset
    now = start + std::chrono::seconds(60);
    EXPECT_FALSE(slot.fresh("https://api", "key-1", 1000));

    UsageSlot<OllamaUsageReport> ollama_slot([&] { return now; });
    ollama_slot.keep("https://api", "key-2", OllamaUsageReport { {}, 9 });
    EXPECT_EQ(ollama_slot.fresh("https://api", "key-2", 1u << 30)->fetched_at, 9u);
    EXPECT_FALSE(ollama_slot.fresh("https://api", "key-1", 0));
    EXPECT_EQ(usage_key_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
