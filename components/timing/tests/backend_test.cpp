#include <timing/backend.hpp>

#include "log_capture.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

using namespace zv;
using namespace zv::timing;
using zv::timing::testing::LogCapture;
using zv::timing::testing::MakerApiStandIn;
using zv::timing::testing::TempHome;

namespace {

std::string const k_path = "/telemetry/timing-tier3";

// Reduces the outcome to one string, so a table row can state both the expected alternative and
// its content. Whatever is neither Ok nor Failed reads as Unavailable.
std::string describe(BackendOutcome const& outcome)
{
    if (auto const* ok = std::get_if<BackendOk>(&outcome))
        return "Ok " + ok->body;
    if (auto const* failed = std::get_if<BackendFailed>(&outcome))
        return "Failed " + failed->message;
    return "Unavailable";
}

} // namespace

TEST(BackendLink, OutcomesOfTheMakerApiAnswers)
{
    TempHome home;
    MakerApiStandIn api;
    ASSERT_FALSE(api.url().empty());
    // The blanks and the newline around the key must be trimmed, since the header checked below
    // holds the bare key.
    home.put(home.dot() / "desktop_api_key", "  zk_test_1\n");
    ::setenv("KELVRA_API_URL", api.url().c_str(), 1);

    struct Row {
        std::string answer;
        std::string outcome;
    };
    // Statuses 200 and 204 are Ok with their body, 302 and 4xx are Failed with status and path,
    // and 5xx is Unavailable. The redirect is reported, not followed.
    std::vector<Row> const rows {
        { R"({"status":200,"body":"{\"ok\":true}"})", R"(Ok {"ok":true})" },
        { R"({"status":204,"body":""})", "Ok " },
        { R"({"status":400,"body":"bad"})", "Failed HTTP 400 sur /telemetry/timing-tier3" },
        { R"({"status":404})", "Failed HTTP 404 sur /telemetry/timing-tier3" },
        { R"({"status":302,"headers":{"Location":"https://elsewhere.example/"}})",
            "Failed HTTP 302 sur /telemetry/timing-tier3" },
        { R"({"status":500})", "Unavailable" },
        { R"({"status":503})", "Unavailable" },
    };
    for (auto const& row : rows) {
        api.queue(k_path, row.answer);
        EXPECT_EQ(describe(backend_request("POST", k_path, R"({"batch_id":"b"})")), row.outcome) << row.answer;
    }
    auto seen = api.requests(k_path);
    // One recorded request per row shows that a call does not retry by itself, not even after a
    // 500 or 503.
    ASSERT_EQ(seen.as_array().size(), rows.size());
    auto const& first = seen.as_array()[0];
    EXPECT_EQ(first.find("method")->as_string(), "POST");
    EXPECT_EQ(first.find("authorization")->as_string(), "Bearer zk_test_1");
    EXPECT_EQ(first.find("contentType")->as_string(), "application/json");
    EXPECT_EQ(first.find("body")->as_string(), R"({"batch_id":"b"})");

    // A base ending in "/" is joined as it is.
    ::setenv("KELVRA_API_URL", (api.url() + "/").c_str(), 1);
    backend_request("GET", k_path);
    auto all = api.requests("").as_array();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().find("target")->as_string(), "//telemetry/timing-tier3");
    ::unsetenv("KELVRA_API_URL");
}

// The call blocks until the client gives up, which makes this test slow. Only the outcome is
// checked; the length of the wait is not measured.
TEST(BackendLink, AStalledServerIsUnavailableAfterFifteenSeconds)
{
    TempHome home;
    MakerApiStandIn api;
    home.put(home.dot() / "desktop_api_key", "zk_test_1");
    ::setenv("KELVRA_API_URL", api.url().c_str(), 1);
    api.queue(k_path, R"({"stall":true})");
    EXPECT_EQ(describe(backend_request("POST", k_path, "{}")), "Unavailable");
    ::unsetenv("KELVRA_API_URL");
}

TEST(BackendLink, NothingIsSentWithoutAKeyOrToAnUnsafeBase)
{
    TempHome home;
    LogCapture log;
    MakerApiStandIn api;
    ::setenv("KELVRA_API_URL", api.url().c_str(), 1);
    EXPECT_EQ(describe(backend_request("POST", k_path, "{}")), "Unavailable");
    // A key file holding only blanks counts as no key at all.
    home.put(home.dot() / "desktop_api_key", " \n");
    EXPECT_EQ(describe(backend_request("POST", k_path, "{}")), "Unavailable");
    // The outcome alone would not prove that nothing was sent, because a 5xx answer also reads as
    // Unavailable; the empty request list does.
    EXPECT_TRUE(api.requests(k_path).as_array().empty());

    // The key would cross the LAN in clear: refused, and said once.
    home.put(home.dot() / "desktop_api_key", "zk_test_1");
    ::setenv("KELVRA_API_URL", "http://192.168.1.20:8001", 1);
    EXPECT_EQ(describe(backend_request("POST", k_path, "{}")), "Unavailable");
    warn_if_api_url_refused();
    warn_if_api_url_refused();
    // The capture spans the refused request as well as both warning calls, so the message may
    // appear only once among the three.
    EXPECT_EQ(log.count("[timing-store] KELVRA_API_URL refusée : https requis hors loopback"), 1u) << log.text();
    ::unsetenv("KELVRA_API_URL");
}

// An empty variable is treated like an unset one, and the base URL then comes from the build
// identity.
TEST(BackendLink, TheBuildBaseAppliesWhenTheVariableIsEmpty)
{
    TempHome home;
    MakerApiStandIn api;
    home.put(home.dot() / "desktop_api_key", "zk_test_1");
    set_build_identity({ "dev", "1.0.663-dev", api.url() });
    ::setenv("KELVRA_API_URL", "", 1);
    EXPECT_EQ(describe(backend_request("POST", k_path, "{}")), "Ok {}");
    EXPECT_EQ(api.requests(k_path).as_array().size(), 1u);
    EXPECT_TRUE(is_internal_channel());
    ::unsetenv("KELVRA_API_URL");
}

TEST(Channels, OnlyDevSlotAndBridgeAreInternal)
{
    EXPECT_FALSE(is_internal_channel()) << "unknown before the setup hook";
    // The order matters: "dev" is an internal label, so if the second call replaced the first
    // identity, the next check would find an internal channel.
    for (auto const* label : { "public", "dev" })
        set_build_identity({ label, "x", "" });
    EXPECT_FALSE(is_internal_channel()) << "the first identity stays";
    EXPECT_EQ(build_label(), "public");
}

// The delay is 10 s doubled for each failure after the first and capped at 600 s: six failures
// give 320, and seven would give 640, so 600. Zero failures count as one. The four-billion row
// makes sure a huge count neither overflows nor wraps to a short delay.
TEST(PushBackOff, DoublesFromTenSecondsUpToTenMinutes)
{
    std::pair<uint32_t, uint64_t> const rows[] = { { 0, 10 }, { 1, 10 }, { 2, 20 }, { 3, 40 }, { 4, 80 }, { 5, 160 },
        { 6, 320 }, { 7, 600 }, { 17, 600 }, { 4'000'000'000u, 600 } };
    for (auto [failures, secs] : rows)
        EXPECT_EQ(compute_push_backoff_secs(failures), secs) << failures;
}

TEST(BatchId, RandomVersionFourUuids)
{
    auto a = new_batch_id(), b = new_batch_id();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    for (size_t i : { 8u, 13u, 18u, 23u })
        EXPECT_EQ(a[i], '-');
    // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth, where
    // the variant bits allow only 8, 9, a or b.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef-"), std::string::npos);
}

// A valid identity is exactly 16 lowercase hex digits, here followed by a newline. Anything else
// is replaced on disk and the new value returned.
TEST(BuildHostId, KeptWhenValidReplacedOtherwise)
{
    TempHome home;
    auto file = home.dot() / "build_host_id";
    home.put(file, "0123456789abcdef\n");
    EXPECT_EQ(read_build_host_id(), "0123456789abcdef");
    EXPECT_EQ(TempHome::slurp(file), "0123456789abcdef\n");

    // Each value breaks one rule: uppercase letters, 15 digits, 17 digits, an empty file, and a
    // letter outside hex.
    for (std::string bad : { "0123456789ABCDEF\n", "0123456789abcde", "0123456789abcdef0", "", "0123456789abcdeg" }) {
        home.put(file, bad);
        auto id = read_build_host_id();
        ASSERT_TRUE(id) << bad;
        EXPECT_EQ(id->size(), 16u);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
        // With its dashes removed, a version 4 UUID has its version digit at index 12.
        EXPECT_EQ((*id)[12], '4');
        EXPECT_EQ(TempHome::slurp(file), *id + "\n") << bad;
        EXPECT_EQ(read_build_host_id(), id) << "read back, not minted again";
    }

    std::filesystem::remove_all(home.dot());
    auto minted = read_build_host_id();
    ASSERT_TRUE(minted) << "the dot-folder is made";
    EXPECT_EQ(TempHome::slurp(file), *minted + "\n");

    ::unsetenv("HOME");
    // Without HOME there is no folder to keep the identity in, so none is returned.
    EXPECT_FALSE(read_build_host_id());
}

// Mode 0500 allows entering and listing the folder but not creating files in it. An identity that
// cannot be kept is not returned, as the next call would give a different one. The mode is put
// back at the end so the folder can be changed again.
TEST(BuildHostId, NothingWhenTheIdentityCannotBeWritten)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes through folder modes";
    TempHome home;
    ::chmod(home.dot().c_str(), 0500);
    EXPECT_FALSE(read_build_host_id());
    ::chmod(home.dot().c_str(), 0700);
}
