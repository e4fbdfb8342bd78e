// The OpenAI account through its command table, over loopback HTTP against the OpenAI stand-in
// (sign-in host and Codex route) and the maker-API stand-in (usage and re-import).
#include <oauth_openai/account.hpp>
#include <oauth_openai/commands.hpp>

#include <core/api_base.hpp>
#include <core/loopback_listener.hpp>
#include <core/url_safe.hpp>
#include <credential_store/instances.hpp>
#include <oauth_kelvra/login.hpp>
#include <telemetry/network_audit.hpp>

#include <gtest/gtest.h>
#include <shell/testing/test_host.hpp>

#include "../../timing/tests/standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
namespace shell = zv::shell;
namespace oo = zv::oauth_openai;
using zv::timing::testing::MakerApiStandIn;
using zv::timing::testing::TempHome;
using zv::timing::testing::free_loopback_port;
using zv::timing::testing::loopback_page;

namespace {

constexpr char const* k_identifier = "com.test.zv-openai-account";
constexpr char const* k_account = "acct-standin-0001";

std::string b64url(std::string const& text) { return zv::base64url_encode(text); }

std::string jwt(std::string const& payload) { return "eyJhbGciOiJub25lIn0." + payload + ".sig"; }

// The payload with its canonical padding, which a strict unpadded reading refuses.
std::string padded(std::string payload)
{
    payload += std::string((4 - payload.size() % 4) % 4, '=');
    EXPECT_TRUE(payload.ends_with("="));
    return payload;
}

} // namespace

TEST(OpenAiParts, AuthorizationAddressByteForByte)
{
    oo::OpenAiSettings s;
    s.auth_base = "https://auth.example.com";
    s.client_id = "app_ABCDEFGHIJKLMNOPQRSTUVWX";
    EXPECT_EQ(oo::authorization_url(s, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "0123456789abcdef0123456789abcdef"),
        "https://auth.example.com/oauth/authorize?response_type=code&client_id=app_ABCDEFGHIJKLMNOPQRSTUVWX"
        "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&scope=openid%20profile%20email%20offline_access"
        "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
        "&state=0123456789abcdef0123456789abcdef&id_token_add_organizations=true&codex_cli_simplified_flow=true"
        "&originator=codex_cli_rs");
    EXPECT_EQ(oo::redirect_uri(s), "http://localhost:1455/auth/callback");
}

TEST(OpenAiParts, AccountIdFromTheTokenClaim)
{
    std::string const claim = "\"https://api.openai.com/auth\"";
    struct Row {
        std::string token;
        std::string outcome; // "= id" or the error text (a regular expression)
    };
    std::vector<Row> const rows = {
        { jwt(b64url("{" + claim + ":{\"chatgpt_account_id\":\"a1\",\"account_id\":\"a2\"}}")), "= a1" },
        { jwt(b64url("{" + claim + ":{\"chatgpt_account_id\":7,\"account_id\":\"a2\"}}")), "= a2" },
        { jwt(b64url("{" + claim + ":\"a3\"}")), "= a3" },
        { jwt(b64url("{" + claim + ":{\"chatgpt_account_id\":\"\"}}")), "= " },
        // {"https://api.openai.com/auth":{"account_id":"ab"}}: valid only with its padding.
        { jwt(padded(b64url("{" + claim + ":{\"account_id\":\"abc\"}}"))), "= abc" },
        { "sans-point", "JWT mal formé \\(pas de payload\\)" },
        { jwt("!!!"), "JWT base64 decode: .+" },
        { jwt(b64url("pas du json")), "JWT JSON decode: .+" },
        { jwt(b64url("{\"sub\":\"x\"}")), "claim 'https://api.openai.com/auth' absent" },
        { jwt(b64url("[1]")), "claim 'https://api.openai.com/auth' absent" },
        { jwt(b64url("{" + claim + ":{\"plan\":\"plus\",\"n\":1}}")),
            "chatgpt_account_id introuvable dans claim auth: \\{\"n\":1,\"plan\":\"plus\"\\}" },
    };
    for (auto const& row : rows) {
        auto got = oo::extract_account_id(row.token);
        if (row.outcome.starts_with("= ")) {
            ASSERT_TRUE(got) << row.token << ": " << got.error().message;
            EXPECT_EQ(*got, row.outcome.substr(2));
        } else {
            ASSERT_FALSE(got) << row.token;
            EXPECT_TRUE(std::regex_match(got.error().message, std::regex(row.outcome))) << got.error().message;
        }
    }
}

TEST(OpenAiParts, ErrorDetailAndTheMaskedLogBody)
{
    EXPECT_EQ(oo::error_detail(R"({"detail":"déjà lié"})"), "déjà lié");
    EXPECT_EQ(oo::error_detail(R"({"detail":42})"), R"({"detail":42})");
    EXPECT_EQ(oo::error_detail("plain"), "plain");
    // 300 characters, not bytes.
    std::string accented;
    for (int i = 0; i < 500; ++i)
        accented += "é";
    EXPECT_EQ(oo::error_detail(accented), accented.substr(0, 600));

    auto logged = oo::masked_for_log(R"({"error":"x","access_token":"at-secret","refresh_token":"rt-secret"})");
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    EXPECT_NE(logged.find("\"error\":\"x\""), std::string::npos) << logged;
}

TEST(OpenAiParts, ListenerAnswersUntilTheCallbackAndFreesItsPort)
{
    auto port = free_loopback_port();
    std::vector<std::string> pages;
    std::thread browser;
    auto result = oo::wait_for_callback(port, std::chrono::seconds(10), "s2", [&]() -> zv::Result<void> {
        browser = std::thread([&, port] {
            for (auto target : { "/favicon.ico", "/auth/callback?code=a%2Bb+c&state=s1&state=s2&noeq" })
                pages.push_back(loopback_page(port, target));
        });
        return {};
    });
    browser.join();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->code, "a+b+c");
    EXPECT_EQ(result->state, "s2");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], oo::callback_page(false));
    EXPECT_EQ(pages[1], oo::callback_page(true));
    EXPECT_NE(pages[1].find("✓ Connexion Zentrova avec ChatGPT réussie"), std::string::npos);
    auto again = oo::wait_for_callback(port, std::chrono::milliseconds(1), "s2", [] { return zv::Result<void> {}; });
    EXPECT_EQ(again.error().message, "Timeout login OAuth (300s)");
}

class OpenAiAccount : public ::testing::Test {
protected:
    TempHome home;
    MakerApiStandIn openai { "tests/standins/openai/server.mjs" };
    MakerApiStandIn maker;
    shell::testing::TableBinder binder;
    oo::OpenAiSettings settings;
    std::vector<std::string> opened;
    std::atomic<uint64_t> now { 1'800'000'000 };

    void SetUp() override
    {
        ASSERT_FALSE(openai.url().empty());
        ASSERT_FALSE(maker.url().empty());
        settings.identifier = k_identifier;
        settings.auth_base = openai.url();
        settings.backend_base = openai.url();
        settings.client_id = "app_StandInClient000000000000";
        settings.callback_wait = std::chrono::seconds(10);
        settings.listener_port = free_loopback_port();
        settings.clock = [this] { return now.load(); };
        auto follow = zv::oauth_kelvra::following_opener();
        settings.open_url = [this, follow](std::string const& url) {
            opened.push_back(url);
            return follow(url);
        };
        oo::configure_openai(settings);
        oo::bind_commands(binder);
        // The maker API this build talks to: the only one the session is handed to.
        zv::oauth_kelvra::LoginSettings maker_login;
        maker_login.identifier = k_identifier;
        maker_login.maker_api_base = maker.url();
        zv::oauth_kelvra::configure_login(maker_login);
    }

    shell::testing::Answer call(std::string const& name, std::string body = "{}")
    {
        return shell::testing::call_bound(binder, name, { false, std::move(body) });
    }
    shell::testing::Answer login() { return call("oauth_openai_login"); }
    zv::json::Value seen(MakerApiStandIn& s, std::string const& path) { return s.requests(path); }
    size_t token_requests() { return seen(openai, "/oauth/token").as_array().size(); }
    fs::path session_file() const { return home.dir() / "data" / k_identifier / "oauth_session.bin"; }
    std::optional<oo::SessionData> session()
    {
        auto s = oo::read_session();
        return s && *s ? std::optional(**s) : std::nullopt;
    }
    std::vector<std::string> form_names(zv::json::Value const& request)
    {
        std::vector<std::string> names;
        for (auto const& pair : request.find("form")->as_array())
            names.push_back(pair.as_array()[0].as_string());
        return names;
    }
};

TEST_F(OpenAiAccount, SignsInThroughTheBrowserAndStoresTheSession)
{
    auto before = call("oauth_openai_status");
    EXPECT_EQ(before.payload, R"({"logged_in":false,"account_id":null,"expires_at":null})");

    auto answer = login();
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, R"({"success":true,"account_id":"acct-standin-0001","expires_at":1800003600})");
    EXPECT_EQ(call("oauth_openai_status").payload,
        R"({"logged_in":true,"account_id":"acct-standin-0001","expires_at":1800003600})");

    ASSERT_EQ(opened.size(), 1u);
    auto authorize = seen(openai, "/oauth/authorize").as_array().at(0);
    EXPECT_EQ(openai.url() + authorize.find("target")->as_string(), opened[0]);
    auto token = seen(openai, "/oauth/token").as_array().at(0);
    EXPECT_EQ(form_names(token),
        (std::vector<std::string> { "grant_type", "client_id", "code", "code_verifier", "redirect_uri" }));
    EXPECT_EQ(token.find("form")->as_array()[4].as_array()[1].as_string(), oo::redirect_uri(settings));
    auto s = session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->account_id, k_account);
    EXPECT_EQ(s->expires_at, 1'800'003'600u);
    EXPECT_FALSE(s->refresh.empty());
}

TEST_F(OpenAiAccount, RefusedSignInsWriteNothing)
{
    struct Row {
        std::string path;
        std::string mode;
        std::string error; // a regular expression
        size_t token_requests;
    };
    std::vector<Row> const rows = {
        // Another state is no answer to this sign-in: it waits on, to its deadline.
        { "/oauth/authorize", R"({"mode":"alter-state"})", "Timeout login OAuth \\(300s\\)", 0 },
        { "/oauth/authorize", R"({"mode":"deny"})",
            "Callback sans code/state : /auth/callback\\?error=access_denied&state=[0-9a-f]{32}", 0 },
        { "/oauth/token", R"({"status":400,"body":"{\"error\":\"invalid_grant\",\"access_token\":\"at-leak\"}"})",
            "Token exchange a échoué : 400 Bad Request — \\{\"error\":\"invalid_grant\",\"access_token\":\"at-leak\"\\}", 1 },
        { "/oauth/token", R"({"claims":"none"})", "claim 'https://api.openai.com/auth' absent", 1 },
    };
    // An earlier session stays as it was.
    ASSERT_TRUE(oo::write_session({ "old-access", "old-refresh", 42, "old-account" }));
    auto kept = TempHome::slurp(session_file());
    size_t tokens_before = 0;
    for (auto const& row : rows) {
        settings.callback_wait = row.mode.find("alter-state") != std::string::npos ? std::chrono::milliseconds(1500)
                                                                                     : std::chrono::milliseconds(10'000);
        oo::configure_openai(settings);
        openai.queue(row.path, row.mode);
        auto answer = login();
        ASSERT_FALSE(answer.ok) << row.mode;
        EXPECT_TRUE(std::regex_match(answer.payload, std::regex(row.error))) << answer.payload;
        EXPECT_EQ(token_requests() - tokens_before, row.token_requests) << row.mode;
        tokens_before = token_requests();
        EXPECT_EQ(TempHome::slurp(session_file()), kept) << row.mode;
    }
}

TEST_F(OpenAiAccount, ABrowserThatCannotOpenFreesThePort)
{
    settings.open_url = [](std::string const&) -> zv::Result<void> { return zv::make_error("xdg-open absent"); };
    oo::configure_openai(settings);
    auto answer = login();
    EXPECT_EQ(answer.payload, "Ouverture navigateur : xdg-open absent");
    auto again = oo::wait_for_callback(settings.listener_port, std::chrono::milliseconds(1), "s", [] { return zv::Result<void> {}; });
    EXPECT_EQ(again.error().message, "Timeout login OAuth (300s)");
}

TEST_F(OpenAiAccount, RenewsBelowThreeHundredSecondsLeft)
{
    ASSERT_TRUE(login().ok);
    auto signed_in = *session();

    now = signed_in.expires_at - 300;
    auto fresh = call("oauth_openai_get_access_token");
    ASSERT_TRUE(fresh.ok) << fresh.payload;
    EXPECT_EQ(fresh.value()["access_token"], signed_in.access);
    EXPECT_EQ(token_requests(), 1u);

    now = signed_in.expires_at - 299;
    auto renewed = call("oauth_openai_get_access_token");
    ASSERT_TRUE(renewed.ok) << renewed.payload;
    ASSERT_EQ(token_requests(), 2u);
    auto refresh = seen(openai, "/oauth/token").as_array().at(1);
    EXPECT_EQ(form_names(refresh), (std::vector<std::string> { "grant_type", "client_id", "refresh_token", "redirect_uri" }));
    auto stored = *session();
    EXPECT_NE(stored.access, signed_in.access);
    EXPECT_NE(stored.refresh, signed_in.refresh);
    EXPECT_EQ(stored.expires_at, now + 3600);
    EXPECT_EQ(renewed.value()["access_token"], stored.access);
    EXPECT_EQ(renewed.value()["expires_at"], stored.expires_at);

    // Long expired: renewed, not refused.
    now = stored.expires_at + 100'000;
    EXPECT_TRUE(call("oauth_openai_get_access_token").ok);
    EXPECT_EQ(token_requests(), 3u);
}

TEST_F(OpenAiAccount, AFailedRenewalLeavesTheSessionFileAsItWas)
{
    ASSERT_TRUE(login().ok);
    now = session()->expires_at;
    auto before = TempHome::slurp(session_file());
    openai.queue("/oauth/token", R"({"status":400,"body":"{\"error\":\"invalid_grant\"}"})");
    auto answer = call("oauth_openai_get_access_token");
    EXPECT_EQ(answer.payload, R"(Refresh a échoué : 400 Bad Request — {"error":"invalid_grant"})");
    EXPECT_EQ(TempHome::slurp(session_file()), before);
    openai.queue("/oauth/token", R"({"claims":"none"})");
    EXPECT_EQ(call("oauth_openai_get_access_token").payload, "claim 'https://api.openai.com/auth' absent");
    EXPECT_EQ(TempHome::slurp(session_file()), before);
}

TEST_F(OpenAiAccount, ConcurrentCallersShareOneRenewal)
{
    ASSERT_TRUE(login().ok);
    now = session()->expires_at;
    std::vector<shell::testing::Answer> answers(4);
    std::vector<std::thread> callers;
    for (auto& a : answers)
        callers.emplace_back([&] { a = call("oauth_openai_get_access_token"); });
    for (auto& t : callers)
        t.join();
    for (auto const& a : answers)
        EXPECT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(token_requests(), 2u); // the sign-in and one renewal
}

TEST_F(OpenAiAccount, SignOut)
{
    EXPECT_EQ(call("oauth_openai_logout").payload, "null");
    ASSERT_TRUE(login().ok);
    EXPECT_EQ(call("oauth_openai_logout").payload, "null");
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_TRUE(fs::exists(session_file().parent_path() / "oauth_session.key"));
    EXPECT_EQ(call("oauth_openai_get_access_token").payload, "Pas de session — login requis");
    EXPECT_EQ(call("oauth_openai_status").payload, R"({"logged_in":false,"account_id":null,"expires_at":null})");
}

TEST_F(OpenAiAccount, CodexCallSendsItsHeadersAndTheInputAsWritten)
{
    auto body = R"({"model":"gpt-5-codex","instructions":"","input":[{"z":1,"a":[1.50, 2e0]}]})";
    EXPECT_EQ(call("oauth_openai_call", body).payload, "Pas de session — login requis");
    ASSERT_TRUE(login().ok);
    auto answer = call("oauth_openai_call", body);
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto stream = answer.value().get<std::string>();
    EXPECT_TRUE(stream.starts_with("event: response.created\ndata: ")) << stream;
    EXPECT_NE(stream.find("event: response.completed"), std::string::npos);

    auto sent = seen(openai, "/backend-api/codex/responses").as_array().at(0);
    EXPECT_EQ(sent.find("body")->as_string(),
        R"({"model":"gpt-5-codex","instructions":"","input":[{"z":1,"a":[1.50, 2e0]}],"stream":true,"store":false})");
    auto const& h = *sent.find("headers");
    EXPECT_EQ(h.find("authorization")->as_string(), "Bearer " + session()->access);
    EXPECT_EQ(h.find("chatgpt-account-id")->as_string(), k_account);
    EXPECT_EQ(h.find("openai-beta")->as_string(), "responses=experimental");
    EXPECT_EQ(h.find("originator")->as_string(), "codex_cli_rs");
    EXPECT_EQ(h.find("accept")->as_string(), "text/event-stream");
    EXPECT_EQ(h.find("content-type")->as_string(), "application/json");

    openai.queue("/backend-api/codex/responses", R"({"status":401,"body":"{\"detail\":\"expired\"}"})");
    EXPECT_EQ(call("oauth_openai_call", body).payload, R"(Codex responses a échoué : 401 Unauthorized — {"detail":"expired"})");
    openai.queue("/backend-api/codex/responses", R"({"status":503,"body":"upstream busy"})");
    EXPECT_EQ(call("oauth_openai_call", body).payload, "Codex responses a échoué : 503 Service Unavailable — upstream busy");
    EXPECT_EQ(call("oauth_openai_call", R"({"model":"m","instructions":"i"})").payload,
        "invalid args `input` for command `oauth_openai_call`: command oauth_openai_call missing required key input");
}

TEST_F(OpenAiAccount, UsageFetchedWithTheKeyAndKeptAMinutePerBaseAndKey)
{
    auto usage_body = R"({"rate_limit":{"allowed":true,"limit_reached":false,"primary_window":{"used_percent":12.5,"limit_window_seconds":18000,"reset_after_seconds":4500},"secondary_window":null}})";
    auto queue_usage = [&] {
        maker.queue("/codex/usage", std::string(R"({"status":200,"headers":{"Content-Type":"application/json"},"body":)")
                + zv::json::write(zv::json::Value(usage_body)) + "}");
    };
    auto usage = [&](std::string const& key, bool force = false) {
        return call("oauth_openai_get_usage",
            R"({"force":)" + std::string(force ? "true" : "false") + R"(,"apiKey":")" + key + R"(","apiBase":")"
                + maker.url() + R"(//"})");
    };
    auto fetches = [&] { return seen(maker, "/codex/usage").as_array().size(); };

    queue_usage();
    auto first = usage("zk_one");
    ASSERT_TRUE(first.ok) << first.payload;
    EXPECT_EQ(first.payload,
        R"({"allowed":true,"limit_reached":false,"windows":[{"used_percent":12.5,"elapsed_percent":75.0,"limit_window_seconds":18000,"reset_after_seconds":4500,"reset_at":0}],"fetched_at":1800000000})");
    auto request = seen(maker, "/codex/usage").as_array().at(0);
    EXPECT_EQ(request.find("method")->as_string(), "GET");
    EXPECT_EQ(request.find("authorization")->as_string(), "Bearer zk_one");
    EXPECT_EQ(request.find("accept")->as_string(), "application/json");

    now = now + 30;
    EXPECT_EQ(usage("zk_one").payload, first.payload); // from the slot, its fetched_at kept
    EXPECT_EQ(fetches(), 1u);
    queue_usage();
    EXPECT_TRUE(usage("zk_two").ok); // another key: fetched again
    EXPECT_EQ(fetches(), 2u);
    queue_usage();
    EXPECT_TRUE(usage("zk_two", true).ok);
    EXPECT_EQ(fetches(), 3u);

    maker.queue("/codex/usage", R"({"status":500,"body":"panne"})");
    EXPECT_EQ(usage("zk_three").payload, maker.url() + "/codex/usage 500 Internal Server Error : panne");
    maker.queue("/codex/usage", R"({"status":200,"body":"<html>"})");
    EXPECT_TRUE(usage("zk_three").payload.starts_with("usage JSON parse : ")) << usage("zk_three").payload;
    EXPECT_EQ(usage("").payload, "clé K.Elvra absente (saisir dans les réglages)");
    EXPECT_EQ(call("oauth_openai_get_usage", R"({"force":true,"apiKey":"k","apiBase":"http://example.com"})").payload,
        zv::k_api_base_refused);
    // Another loopback listener is not the maker API: the key never goes there.
    MakerApiStandIn other;
    for (auto name : { "oauth_openai_get_usage", "ollama_get_usage" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(name, R"({"force":true,"apiKey":"zk_stray","apiBase":")" + other.url() + R"("})").payload,
            zv::k_api_base_not_configured);
    }
    EXPECT_EQ(other.requests("/codex/usage").as_array().size() + other.requests("/ollama/usage").as_array().size(), 0u);
    EXPECT_EQ(fetches(), 5u);
}

TEST_F(OpenAiAccount, OllamaUsageKeptAMinuteAndAudited)
{
    auto journal = home.dir() / "network-activity.jsonl";
    zv::telemetry::detail::set_native_journal_path(journal);
    auto body = R"({"limits":{"weekly":{"usage":0.42,"models":[{"name":"a","request_count":3},{"request_count":5},{"name":"b"}]}}})";
    auto queue_usage = [&] {
        maker.queue("/ollama/usage", std::string(R"({"status":200,"headers":{"Content-Type":"application/json"},"body":)")
                + zv::json::write(zv::json::Value(body)) + "}");
    };
    auto usage = [&](std::string const& key, bool force = false, std::string base = "") {
        if (base.empty())
            base = maker.url() + "///";
        return call("ollama_get_usage", R"({"force":)" + std::string(force ? "true" : "false") + R"(,"apiKey":")" + key
                + R"(","apiBase":")" + base + R"("})");
    };
    auto fetches = [&] { return seen(maker, "/ollama/usage").as_array().size(); };
    auto audit_lines = [&] {
        std::vector<zv::json::Value> lines;
        std::ifstream in(journal);
        for (std::string line; std::getline(in, line);)
            lines.push_back(zv::json::parse(line).value());
        return lines;
    };

    queue_usage();
    auto first = usage("zk_one");
    ASSERT_TRUE(first.ok) << first.payload;
    EXPECT_EQ(first.payload,
        R"({"windows":[{"kind":"weekly","used_percent":42.0,"request_count":3,"models":[{"name":"a","request_count":3},{"name":"b","request_count":0}]}],"fetched_at":1800000000})");
    auto request = seen(maker, "/ollama/usage").as_array().at(0);
    EXPECT_EQ(request.find("authorization")->as_string(), "Bearer zk_one");
    EXPECT_EQ(request.find("accept")->as_string(), "application/json");
    auto lines = audit_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find("feature")->as_string(), "usage-ollama");
    EXPECT_EQ(lines[0].find("phase")->as_string(), "attempt");
    EXPECT_EQ(lines[0].find("origin")->as_string(), maker.url());
    EXPECT_EQ(lines[0].find("method")->as_string(), "GET");
    EXPECT_EQ(lines[1].find("result")->as_string(), "http-ok");
    EXPECT_EQ(lines[1].find("status")->as_f64(), 200);

    now = now + 30;
    EXPECT_EQ(usage("zk_one").payload, first.payload); // from the slot: no request, no audit line
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(audit_lines().size(), 2u);
    queue_usage();
    EXPECT_TRUE(usage("zk_two").ok); // another key is another account
    queue_usage();
    EXPECT_TRUE(usage("zk_two", true).ok);
    EXPECT_EQ(fetches(), 3u);

    std::string long_body = std::string(299, 'x') + "é";
    maker.queue("/ollama/usage", R"({"status":401,"body":)" + zv::json::write(zv::json::Value(long_body)) + "}");
    EXPECT_EQ(usage("zk_three").payload, maker.url() + "/ollama/usage 401 : " + std::string(299, 'x'));
    EXPECT_EQ(audit_lines().back().find("result")->as_string(), "http-error");
    maker.queue("/ollama/usage", R"({"status":200,"body":"{\"limits\":{\"session\":{\"usage\":\"0.5\"}}}"})");
    EXPECT_EQ(usage("zk_three").payload, "session.usage absent ou non numérique");
    EXPECT_EQ(usage("").payload, "clé K.Elvra absente (saisir dans les réglages)");

    // The configured maker API down.
    auto closed = "http://127.0.0.1:" + std::to_string(free_loopback_port());
    auto configure_maker = [](std::string const& base) {
        zv::oauth_kelvra::LoginSettings maker_login;
        maker_login.identifier = k_identifier;
        maker_login.maker_api_base = base;
        zv::oauth_kelvra::configure_login(maker_login);
    };
    configure_maker(closed);
    auto down = usage("zk_four", true, closed);
    configure_maker(maker.url());
    EXPECT_TRUE(down.payload.starts_with("GET " + closed + "/ollama/usage : ")) << down.payload;
    auto last = audit_lines().back();
    EXPECT_EQ(last.find("result")->as_string(), "transport-error");
    EXPECT_EQ(last.find("origin")->as_string(), closed);
    for (auto const& line : audit_lines())
        EXPECT_EQ(zv::json::write(line).find("zk_"), std::string::npos);
    auto before = fetches();
    EXPECT_TRUE(usage("zk_two").ok); // the failures left the last success in the slot
    EXPECT_EQ(fetches(), before);
    zv::telemetry::detail::set_native_journal_path(std::nullopt);
}

TEST_F(OpenAiAccount, ReimportSendsTheKeyAndTokensOnlyToTheConfiguredMakerApi)
{
    MakerApiStandIn rogue;
    ASSERT_FALSE(rogue.url().empty());
    home.put(home.dot() / "desktop_api_key", "zk_maker\n");
    ASSERT_TRUE(login().ok);
    auto reimport = [&](std::string const& base) { return call("oauth_openai_reimport", R"({"apiBase":")" + base + R"("})"); };
    for (auto const& base : { rogue.url(), rogue.url() + "/", "http://[::1]:" + std::to_string(free_loopback_port()) }) {
        auto refused = reimport(base);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.payload, zv::k_api_base_not_configured) << base;
    }
    EXPECT_EQ(rogue.requests("/admin/oauth-chatgpt/import").as_array().size(), 0u);

    maker.queue("/admin/oauth-chatgpt/import", R"({"status":200,"body":"{}"})");
    auto done = reimport(maker.url());
    ASSERT_TRUE(done.ok) << done.payload;
    EXPECT_EQ(maker.requests("/admin/oauth-chatgpt/import").as_array().size(), 1u);
}

TEST_F(OpenAiAccount, APortHeldOnIpv6ByAnotherProcessStopsTheSignIn)
{
    // Another process on [::1] of the sign-in's port, where a browser resolving localhost goes.
    int squatter = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(squatter, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 at {};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(settings.listener_port);
    at.sin6_addr = in6addr_loopback;
    if (::bind(squatter, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(squatter, 4) != 0) {
        ::close(squatter);
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    auto refused = login();
    ::close(squatter);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload,
        "Impossible de bind [::1]:" + std::to_string(settings.listener_port)
            + " (Address already in use). Port déjà utilisé ?");
    EXPECT_TRUE(opened.empty()) << "the browser was opened";
    auto signed_in = login();
    EXPECT_TRUE(signed_in.ok) << signed_in.payload;
}

TEST_F(OpenAiAccount, ReimportHandsTheSessionToTheMakerServer)
{
    auto reimport = [&] { return call("oauth_openai_reimport", R"({"apiBase":")" + maker.url() + R"(/"})"); };
    auto imports = [&] { return seen(maker, "/admin/oauth-chatgpt/import").as_array(); };
    EXPECT_EQ(reimport().payload, "Pas de clé K.Elvra (~/.kelvra/desktop_api_key) — connecte-toi d'abord.");
    home.put(home.dot() / "desktop_api_key", "zk_maker\n");
    EXPECT_EQ(reimport().payload, "Pas de session — login requis");
    EXPECT_EQ(imports().size(), 0u);

    ASSERT_TRUE(login().ok);
    maker.queue("/admin/oauth-chatgpt/import", R"({"status":409,"body":"{\"detail\":\"compte lié à un autre backend\"}"})");
    EXPECT_EQ(reimport().payload,
        "⚠ Garde-fou de binding (409) : compte lié à un autre backend — NE PAS forcer (casserait l'autre backend).");
    maker.queue("/admin/oauth-chatgpt/import", R"({"status":409,"body":"occupé"})");
    EXPECT_EQ(reimport().payload, "⚠ Garde-fou de binding (409) : occupé — NE PAS forcer (casserait l'autre backend).");
    maker.queue("/admin/oauth-chatgpt/import", "{\"status\":500,\"body\":\"" + std::string(1000, 'x') + "\"}");
    EXPECT_EQ(reimport().payload, "Réimport échec 500 Internal Server Error : " + std::string(300, 'x'));

    maker.queue("/admin/oauth-chatgpt/import", R"({"status":200,"body":"{}"})");
    auto done = reimport();
    ASSERT_TRUE(done.ok) << done.payload;
    auto s = *session();
    EXPECT_EQ(done.payload, R"({"account_id":"acct-standin-0001","expires_at":1800003600,"backend":")" + maker.url()
            + R"(/admin/oauth-chatgpt/import"})");
    auto sent = imports().back();
    EXPECT_EQ(sent.find("authorization")->as_string(), "Bearer zk_maker");
    EXPECT_EQ(sent.find("body")->as_string(),
        R"({"access_token":")" + s.access + R"(","refresh_token":")" + s.refresh
            + R"(","account_id":"acct-standin-0001","expires_at":1800003600,"provider":"chatgpt"})");
}
