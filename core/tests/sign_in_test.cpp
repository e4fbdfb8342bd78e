// A sign-in's redirect listener: only the callback carrying the sign-in's own state ends the wait
// with the success page; a forged or stray request gets the failure page and the wait goes on, to
// its own deadline, whatever a slow client does meanwhile.
#include <core/sign_in.hpp>

#include "loopback_client.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using zv::testing::Loopback;

std::string page(bool succeeded) { return succeeded ? "page:success" : "page:failure"; }

uint16_t free_port() { return zv::LoopbackListener::bind(0)->port(); }

struct Flow {
    std::string_view path;
    zv::LoopbackHosts hosts;
};

// The two sign-ins through the browser: OpenAI's (redirect to localhost) and the maker's.
Flow const k_flows[] = { { "/auth/callback", zv::LoopbackHosts::Ipv4AndIpv6 }, { "/callback", zv::LoopbackHosts::Ipv4 } };

zv::CallbackListener spec_of(Flow const& flow, uint16_t port, std::chrono::milliseconds wait)
{
    return { port, flow.path, wait, "timeout", page, flow.hosts, "S-ours" };
}

// Runs a sign-in whose browser sends `targets` one after the other; the pages it got back.
zv::Result<zv::SignInCallback> run(zv::CallbackListener const& spec, std::vector<std::pair<std::string, Loopback>> const& targets,
    std::vector<std::string>& pages)
{
    std::thread browser;
    auto result = zv::wait_for_callback(spec, [&]() -> zv::Result<void> {
        browser = std::thread([&, port = spec.port] {
            for (auto const& [target, at] : targets)
                pages.push_back(zv::testing::loopback_get(port, target, at));
        });
        return {};
    });
    if (browser.joinable())
        browser.join();
    return result;
}

} // namespace

TEST(SignInCallback, AForgedOrStrayCallbackFailsAloneAndTheSignInStillSucceeds)
{
    struct Row {
        char const* name;
        std::string query_or_suffix; // after the path
    };
    std::vector<Row> const rows = {
        { "wrong state", "?code=evil&state=S-forged" },
        { "missing state", "?code=evil" },
        { "longer path", "X?code=evil&state=S-ours" },
        { "path below", "/x?code=evil&state=S-ours" },
        { "error without our state", "?error=access_denied&state=S-forged" },
        { "error and no state", "?error=access_denied" },
        { "other path", "/../favicon.ico" },
    };
    for (auto const& flow : k_flows) {
        for (auto const& row : rows) {
            SCOPED_TRACE(std::string(flow.path) + " " + row.name);
            std::vector<std::string> pages;
            // The good callback comes over ::1 where the redirect names localhost.
            auto good_at = flow.hosts == zv::LoopbackHosts::Ipv4AndIpv6 ? Loopback::V6 : Loopback::V4;
            auto result = run(spec_of(flow, free_port(), std::chrono::seconds(60)),
                { { std::string(flow.path) + row.query_or_suffix, Loopback::V4 },
                    { std::string(flow.path) + "?state=S-ours&code=good", good_at } },
                pages);
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result->code, "good");
            EXPECT_EQ(result->state, "S-ours");
            EXPECT_EQ(pages, (std::vector<std::string> { page(false), page(true) }));
        }
    }
}

TEST(SignInCallback, TheProvidersRefusalWithOurStateEndsTheSignIn)
{
    for (auto const& flow : k_flows) {
        std::vector<std::string> pages;
        auto target = std::string(flow.path) + "?error=access_denied&state=S-ours";
        auto result = run(spec_of(flow, free_port(), std::chrono::seconds(60)), { { target, Loopback::V4 } }, pages);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Callback sans code/state : " + target);
        EXPECT_EQ(pages, std::vector<std::string> { page(false) });
    }
}

TEST(SignInCallback, TheExactPathAloneCarriesTheResult)
{
    struct Row {
        std::string target;
        bool read;
    };
    std::vector<Row> const rows = {
        { "/callback?code=c&state=s", true },
        { "/callback", true },
        { "/callbackX?code=c&state=s", false },
        { "/callback/?code=c&state=s", false },
        { "/Callback?code=c&state=s", false },
        { "/x/callback?code=c&state=s", false },
    };
    for (auto const& row : rows)
        EXPECT_EQ(zv::read_callback_target(row.target, "/callback").has_value(), row.read) << row.target;
}

TEST(SignInCallback, ASlowClientNeitherHoldsTheFlowPastItsDeadlineNorBlocksAnotherClient)
{
    auto const wait = std::chrono::seconds(3);
    auto port = free_port();
    std::string slow = "GET /auth/callback?code=slow&state=S-ours" + std::string(60, 'a');
    size_t slow_sent = 0;
    std::string other_page;
    std::thread slow_client, other_client;
    auto started = std::chrono::steady_clock::now();
    auto result = zv::wait_for_callback(spec_of(k_flows[0], port, wait), [&]() -> zv::Result<void> {
        slow_client = std::thread([&] { slow_sent = zv::testing::trickle(port, slow); });
        other_client = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other_page = zv::testing::loopback_get(port, "/auth/callback?code=c&state=S-forged");
        });
        return {};
    });
    auto took = std::chrono::steady_clock::now() - started;
    other_client.join();
    slow_client.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "timeout");
    EXPECT_EQ(other_page, page(false)) << "the second client was not served while the slow one trickled";
    EXPECT_GE(took, wait);
    // The trickle would take over a minute; the flow ended at its own deadline, long before.
    EXPECT_LT(took, std::chrono::seconds(45));
    EXPECT_LT(slow_sent, slow.size());
}
