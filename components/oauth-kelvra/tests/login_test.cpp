// The maker sign-in, renewal, status and logout through the command table, over loopback HTTP
// against the maker-API stand-in (identity realm and account routes).
#include <oauth_kelvra/commands.hpp>
#include <oauth_kelvra/login.hpp>

#include <core/api_base.hpp>
#include <credential_store/instances.hpp>

#include <gtest/gtest.h>
#include <shell/testing/test_host.hpp>

#include "../../timing/tests/standin.hpp"

#include <cctype>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
namespace shell = zv::shell;
namespace ok = zv::oauth_kelvra;
using zv::timing::testing::MakerApiStandIn;
using zv::timing::testing::TempHome;
using zv::timing::testing::free_loopback_port;
using zv::timing::testing::loopback_page;

namespace {

// Names the folder of the session store under the test's data directory. The tests open the same
// store by it to check or change what the commands saved.
constexpr char const* k_identifier = "com.test.zv-maker-login";

// Gives the value as it stands in the address, without percent-decoding, or an empty string when
// the name is absent. The `[?&]` in front keeps `state` from matching inside `session_state`. The
// name goes into the pattern unescaped, so it must hold no regex characters.
std::string query_value(std::string const& url, std::string const& name)
{
    std::smatch m;
    std::regex re("[?&]" + name + "=([^&]*)");
    return std::regex_search(url, m, re) ? m[1].str() : "";
}

} // namespace

class MakerLogin : public ::testing::Test {
protected:
    TempHome home;
    MakerApiStandIn api;
    shell::testing::TableBinder binder;
    ok::LoginSettings settings;
    // The addresses the sign-in asked to open, oldest first; a test that replaces `open_url` no
    // longer fills it.
    std::vector<std::string> opened;

    void SetUp() override
    {
        // The settings below are built on this address, so nothing can be tested without it.
        ASSERT_FALSE(api.url().empty());
        settings.identifier = k_identifier;
        settings.identity_base = api.url() + "/realms/zentrova/protocol/openid-connect";
        settings.client_id = "zentrova-dashboard";
        settings.callback_wait = std::chrono::seconds(10);
        settings.listener_port = free_loopback_port();
        settings.maker_api_base = api.url();
        auto follow = ok::following_opener();
        // Notes the address before following it, so a failed visit is recorded as well. The lambda
        // captures `this` and may run only while the fixture lives.
        settings.open_url = [this, follow](std::string const& url) {
            opened.push_back(url);
            return follow(url);
        };
        ok::configure_login(settings);
        ok::bind_commands(binder);
    }

    void reconfigure() { ok::configure_login(settings); }

    shell::testing::Answer call(std::string const& name, std::string body = "{}")
    {
        return shell::testing::call_bound(binder, name, { false, std::move(body) });
    }
    shell::testing::Answer login(std::string const& base)
    {
        return call("kelvra_login", R"({"apiBase":")" + base + R"("})");
    }
    // The trailing slash makes the ordinary sign-in cover a base that differs from the configured
    // one by that slash; `renew()` sends the base without it.
    shell::testing::Answer login() { return login(api.url() + "/"); }
    shell::testing::Answer renew() { return call("kelvra_renew", R"({"apiBase":")" + api.url() + R"("})"); }

    std::string key_file() const { return TempHome::slurp(home.dot() / "desktop_api_key"); }
    zv::json::Value seen(std::string const& path) { return api.requests(path); }
    size_t count(std::string const& path) { return seen(path).as_array().size(); }
    zv::json::Value live_keys()
    {
        httplib::Client c(api.url());
        auto r = c.Get("/__standin/keys");
        return r ? *zv::json::parse(r->body) : zv::json::Array {};
    }
    // Reads the store itself, not through a command, so the tests see fields the answers leave
    // out, such as the key id. A failed read and an absent session both come out empty.
    std::optional<ok::SessionData> session()
    {
        auto s = zv::credential_store::maker_session_store(k_identifier)
                     .read_session<ok::SessionData>(zv::credential_store::k_maker_session_file);
        return s && *s ? std::optional(**s) : std::nullopt;
    }
    std::string token_path() const { return "/realms/zentrova/protocol/openid-connect/token"; }
    std::string auth_path() const { return "/realms/zentrova/protocol/openid-connect/auth"; }
};

TEST(MakerLoginParts, AuthorizationAddressAndPkce)
{
    ok::LoginSettings s;
    s.identity_base = "https://id.example.com/realms/zentrova/protocol/openid-connect";
    s.client_id = "zentrova-dashboard";
    // `s` sets no listener port, so the 1456 in the redirect address is the default. The redirect
    // address and the scope are percent-encoded, down to the colons, slashes and spaces.
    EXPECT_EQ(
        ok::authorization_url(s, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "0123456789abcdef0123456789abcdef"),
        "https://id.example.com/realms/zentrova/protocol/openid-connect/auth?response_type=code"
        "&client_id=zentrova-dashboard&redirect_uri=http%3A%2F%2F127.0.0.1%3A1456%2Fcallback"
        "&scope=openid%20profile%20email&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
        "&code_challenge_method=S256&state=0123456789abcdef0123456789abcdef");
    // The vector of RFC 7636, appendix B.
    EXPECT_EQ(ok::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
        "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto verifier = ok::pkce_verifier();
    // Unpadded base64url carries 6 bits a character: 64 bytes are 512 bits and take 86 characters,
    // and the 32 bytes of a SHA-256 digest take the 43 checked below.
    EXPECT_TRUE(std::regex_match(verifier, std::regex("[A-Za-z0-9_-]{86}"))) << verifier;
    // Two calls must differ, since each sign-in needs a verifier of its own.
    EXPECT_NE(verifier, ok::pkce_verifier());
    EXPECT_TRUE(std::regex_match(ok::random_state(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(ok::pkce_challenge(verifier).size(), 43u);
}

TEST(MakerLoginParts, CallbackTargets)
{
    struct Row {
        char const* target;
        bool ends_wait;
        char const* code; // null: an error text naming the target
        char const* state;
    };
    // The parameters may come in any order, and the last of two equal names wins. `%2B` is decoded
    // to `+`, but a literal `+` does not become a space, so `a%2Bb+c` gives `a+b+c`. Broken
    // escapes such as `%ZZ`, and `%FF`, which is no UTF-8 on its own, stay as written. The path
    // must match whole: `/callbackish` is ignored, while a bare `/callback` ends the wait with an
    // error.
    Row const rows[] = {
        { "/callback?code=c1&state=s1", true, "c1", "s1" },
        { "/callback?state=s1&session_state=x&code=c1", true, "c1", "s1" },
        { "/callback?code=first&code=second&state=s1", true, "second", "s1" },
        { "/callback?code=a%2Bb+c&state=s%3D1", true, "a+b+c", "s=1" },
        { "/callback?code=%ZZ%4&state=%FF", true, "%ZZ%4", "%FF" },
        { "/callback?error=access_denied&state=s1", true, nullptr, nullptr },
        { "/callbackish?code=c1&state=s1", false, nullptr, nullptr },
        { "/callback", true, nullptr, nullptr },
        { "/favicon.ico", false, nullptr, nullptr },
        { "/", false, nullptr, nullptr },
    };
    for (auto const& row : rows) {
        auto got = ok::read_callback_target(row.target);
        // No value means the request was not the callback and the listener goes on waiting. A
        // value ends the wait, with either a code and state or an error text.
        ASSERT_EQ(got.has_value(), row.ends_wait) << row.target;
        if (!got)
            continue;
        if (row.code) {
            auto* c = std::get_if<ok::CallbackCode>(&*got);
            // Fatal, because the pointer is dereferenced next: it is null when the target was read
            // as an error.
            ASSERT_NE(c, nullptr) << row.target;
            EXPECT_EQ(c->code, row.code) << row.target;
            EXPECT_EQ(c->state, row.state) << row.target;
        } else
            EXPECT_EQ(std::get<std::string>(*got), std::string("Callback sans code/state : ") + row.target);
    }
}

TEST(MakerLoginParts, ListenerShowsSuccessOnlyForACompleteCallbackAndFreesItsPort)
{
    struct Row {
        std::vector<std::string> targets;
        // Holds one flag for each target, in the same order: whether its page reports success.
        std::vector<bool> succeeded_pages;
        std::string outcome;
    };
    std::vector<Row> const rows = {
        { { "/favicon.ico", "/callback?state=s&code=c" }, { false, true }, "code c" },
        { { "/callback?error=access_denied&state=s" }, { false },
            "Callback sans code/state : /callback?error=access_denied&state=s" },
    };
    for (auto const& row : rows) {
        auto port = free_loopback_port();
        std::vector<std::string> pages;
        std::thread browser;
        // The listener calls this once it holds the port, so the browser thread started here
        // cannot knock too early.
        auto result = ok::wait_for_callback(port, std::chrono::seconds(10), "s", [&]() -> zv::Result<void> {
            browser = std::thread([&, port] {
                for (auto const& t : row.targets)
                    pages.push_back(loopback_page(port, t));
            });
            return {};
        });
        // The last page may still be arriving when the wait returns, so `pages` is complete, and
        // free of a data race, only after the join.
        browser.join();
        ASSERT_EQ(pages.size(), row.targets.size());
        for (size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(pages[i], ok::callback_page(row.succeeded_pages[i])) << row.targets[i];
        EXPECT_EQ(result ? "code " + result->code : result.error().message, row.outcome);
        // The port is free again at once.
        auto again = ok::wait_for_callback(port, std::chrono::milliseconds(1), "s", [] { return zv::Result<void> {}; });
        // The timeout text proves that the port could be bound, since a port still held would give
        // the bind error instead. It reads 300s whatever wait was passed, here one millisecond.
        EXPECT_EQ(again.error().message, "Timeout login (300s)");
    }
    EXPECT_NE(ok::callback_page(true).find("✓ Connexion Zentrova réussie"), std::string::npos);
    EXPECT_NE(
        ok::callback_page(false).find("Connexion Zentrova non aboutie. Revenez dans Zentrova."), std::string::npos);
}

TEST(MakerLoginParts, EmailFromTheUnverifiedPayload)
{
    // Header and signature are the same in each row, so the payload alone decides the result.
    auto jwt = [](std::string const& payload_b64) { return "eyJhbGciOiJub25lIn0." + payload_b64 + ".sig"; };
    struct Row {
        std::string token;
        char const* email;
    };
    // Padding is accepted. Where no address can be read, because the text is not base64, has no
    // dot, lacks the claims or goes on after the object, the result is an empty string and not an
    // error.
    Row const rows[] = {
        { jwt("eyJlbWFpbCI6ImFAYi5jIn0"), "a@b.c" }, // {"email":"a@b.c"}
        { jwt("eyJlbWFpbCI6bnVsbCwicHJlZmVycmVkX3VzZXJuYW1lIjoiYWRhIn0"), "ada" }, // email null
        { jwt("eyJlbWFpbCI6ImFAYi5jIn0="), "a@b.c" }, // padded
        { jwt("eyJzdWIiOiIxIn0"), "" }, // neither claim
        { jwt("eyJlbWFpbCI6ImFAYi5jIn0gWA"), "" }, // trailing text after the object
        { jwt("!!!"), "" },
        { "sans-point", "" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(ok::email_from_jwt(row.token), row.email) << row.token;
}

TEST_F(MakerLogin, SignsInMintsTheKeyAndASecondSignInRevokesTheFirst)
{
    // Before the first sign-in there is no session, and the answer is a JSON null.
    EXPECT_EQ(call("kelvra_user_read").payload, "null");
    auto first = login();
    ASSERT_TRUE(first.ok) << first.payload;
    auto key1 = key_file();
    ASSERT_TRUE(key1.starts_with("zk_")) << key1;
    EXPECT_EQ(first.value(),
        (nlohmann::json {
            { "success", true }, { "email", "ada@example.com" }, { "key_suffix", key1.substr(key1.size() - 4) } }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(settings.identity_base
        + "/auth?response_type=code&client_id=zentrova-dashboard&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));

    // What the servers saw, in order: the form in its field order, then the two Bearer calls.
    std::vector<std::string> order;
    // The empty path selects the requests to all paths. The result is kept in a variable because
    // the loop below walks an array inside it. It is taken before the later calls add requests of
    // their own.
    auto all = seen("");
    for (auto const& r : all.as_array())
        order.push_back(r.find("method")->as_string() + " " + r.find("path")->as_string());
    EXPECT_EQ(order,
        (std::vector<std::string> { "GET " + auth_path(), "POST " + token_path(), "GET /users/me", "POST /api-keys" }));
    auto token = seen(token_path()).as_array();
    ASSERT_EQ(token.size(), 1u);
    std::vector<std::string> fields;
    // Each form field is a name and value pair. The form is an array, not an object, so that its
    // order can be checked.
    auto const& form = token[0].find("form")->as_array();
    for (auto const& f : form)
        fields.push_back(f.as_array()[0].as_string());
    EXPECT_EQ(
        fields, (std::vector<std::string> { "grant_type", "client_id", "code", "code_verifier", "redirect_uri" }));
    EXPECT_EQ(token[0].find("contentType")->as_string(), "application/x-www-form-urlencoded");
    auto me = seen("/users/me").as_array();
    auto mint = seen("/api-keys").as_array();
    ASSERT_EQ(me.size(), 1u);
    ASSERT_EQ(mint.size(), 1u);
    EXPECT_TRUE(me[0].find("authorization")->as_string().starts_with("Bearer ey"));
    // Both account calls must carry the one access token that the exchange returned.
    EXPECT_EQ(mint[0].find("authorization")->as_string(), me[0].find("authorization")->as_string());
    EXPECT_TRUE(
        std::regex_match(mint[0].find("body")->as_string(), std::regex(R"(\{"name":"Zentrova Desktop \d{10}"\})")));
    // The first sign-in finds no earlier session, so it must not try to revoke a key with id 0,
    // the value of a session that names no key.
    EXPECT_EQ(count("/api-keys/0"), 0u);
    auto s = session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->key_id, 1);
    EXPECT_EQ(s->email, "ada@example.com");
    EXPECT_TRUE(s->refresh.starts_with("rt-"));
    EXPECT_EQ(call("kelvra_account_status").value(),
        (nlohmann::json { { "logged_in", true }, { "email", "ada@example.com" } }));
    EXPECT_EQ(call("kelvra_user_read").value(), "ada@example.com");

    auto second = login();
    ASSERT_TRUE(second.ok) << second.payload;
    // A request to `/api-keys/1` is the revocation of the first key, whose id the stored session
    // had kept. The server is then left with key 2 alone, and both the key file and the session
    // must have moved on to it.
    EXPECT_EQ(count("/api-keys/1"), 1u);
    auto keys = live_keys().as_array();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].find("id")->as_uint(), 2u);
    EXPECT_EQ(key_file(), keys[0].find("key")->as_string());
    EXPECT_EQ(session()->key_id, 2);

    // A key already gone at the server (404) is only warned about: the sign-in still mints.
    api.queue("/api-keys/2", R"({"status":404,"body":"{}"})");
    ASSERT_TRUE(login().ok);
    EXPECT_EQ(session()->key_id, 3);
}

TEST_F(MakerLogin, FailuresBeforeTheSessionTaskChangeNothing)
{
    // A port with no listener behind it, kept for the unreachable token endpoint after the table.
    auto closed = free_loopback_port();
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::string error; // a regular expression over the whole text
        // Whether the sign-in gets as far as the token endpoint: false where the callback or the
        // browser already fails.
        bool token_request;
    };
    std::vector<Row> const rows = {
        { "refused", [&] { api.queue(auth_path(), R"({"mode":"deny"})"); },
            R"(Callback sans code/state : /callback\?error=access_denied&state=[0-9a-f]{32})", false },
        // Another state is no answer to this sign-in: it waits on, to its deadline.
        { "altered state",
            [&] {
                api.queue(auth_path(), R"({"mode":"alter-state"})");
                settings.callback_wait = std::chrono::milliseconds(1500);
                reconfigure();
            },
            R"(Timeout login \(300s\))", false },
        { "never redirected",
            [&] {
                api.queue(auth_path(), R"({"mode":"stay"})");
                // This row lasts as long as the whole wait, so the ten seconds of the set-up are
                // cut down. The message keeps its fixed 300s.
                settings.callback_wait = std::chrono::milliseconds(300);
                reconfigure();
            },
            R"(Timeout login \(300s\))", false },
        { "browser cannot open",
            [&] {
                settings.open_url
                    = [](std::string const&) -> zv::Result<void> { return zv::make_error("xdg-open absent"); };
                reconfigure();
            },
            "Ouverture navigateur : xdg-open absent", false },
        { "token refused", [&] { api.queue(token_path(), R"({"status":400,"body":"{\"error\":\"invalid_grant\"}"})"); },
            R"(Échange token Keycloak a échoué : 400 Bad Request — \{"error":"invalid_grant"\})", true },
        { "token unreadable",
            [&] { api.queue(token_path(), R"({"status":200,"body":"{\"token_type\":\"Bearer\"}"})"); },
            "Parse réponse token : .+", true },
        { "odd status", [&] { api.queue(token_path(), R"({"status":599,"body":"?"})"); },
            R"(Échange token Keycloak a échoué : 599 <unknown status code> — \?)", true },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // The server keeps its request list from row to row, so a row is judged by the difference
        // it makes.
        auto before = count(token_path());
        row.arrange();
        auto answer = login();
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(std::regex_match(answer.payload, std::regex(row.error))) << answer.payload;
        EXPECT_EQ(count(token_path()) - before, row.token_request ? 1u : 0u);
        // Checked as a plain zero, not a difference, because no row may get past the token
        // exchange.
        EXPECT_EQ(count("/users/me"), 0u);
        EXPECT_FALSE(fs::exists(home.dot() / "desktop_api_key"));
        EXPECT_FALSE(session());
        // Restores the wait and the opener that a row may have changed, and takes a new listener
        // port. `api`, `home` and `opened` are not rebuilt, so their contents carry over.
        SetUp();
    }
    // The token endpoint itself unreachable.
    settings.identity_base = "http://127.0.0.1:" + std::to_string(closed) + "/realms/zentrova/protocol/openid-connect";
    // Plays a browser that needs no identity server: it takes the state out of the address and
    // calls the listener itself. The state must be the right one, as a callback with another is
    // not taken as the answer.
    settings.open_url = [this](std::string const& url) -> zv::Result<void> {
        auto port = settings.listener_port;
        auto state = query_value(url, "state");
        // The request has a thread of its own so that the opener can return before the page is
        // answered. The thread is detached, so it copies the port and the state and refers to
        // nothing on this stack.
        std::thread([port, state] { loopback_page(port, "/callback?code=c&state=" + state); }).detach();
        return {};
    };
    reconfigure();
    auto answer = login();
    EXPECT_TRUE(answer.payload.starts_with("POST " + settings.identity_base + "/token : ")) << answer.payload;
}

TEST_F(MakerLogin, SessionTaskFailures)
{
    // An error quotes at most 300 bytes of the body and does not end inside a character. With 298
    // bytes, the two of `é` end exactly at 300 and are kept. With 299, a cut at 300 would split
    // the `é`, so the quote falls back to 299 bytes.
    std::string body300 = std::string(298, 'x') + "é"; // 300 bytes, quoted whole
    std::string body_cut = std::string(299, 'y') + "é!"; // the 300th byte inside "é"
    auto closed = std::to_string(free_loopback_port());
    struct Row {
        std::string name;
        std::function<void()> arrange;
        // Empty for the fixture's usual base.
        std::string base;
        // Empty when the text is checked by a pattern instead, because it holds a parser message.
        std::string error;
        // Counts the requests to the mint route, refused ones included.
        size_t mints;
    };
    std::vector<Row> const rows = {
        { "provisioning refused", [&] { api.queue("/users/me", R"({"status":403,"body":")" + body300 + R"("})"); }, "",
            "Provisionnement compte a échoué : 403 Forbidden — " + body300, 0 },
        { "mint refused, body cut", [&] { api.queue("/api-keys", R"({"status":500,"body":")" + body_cut + R"("})"); },
            "", "Mint clé API a échoué : 500 Internal Server Error — " + std::string(299, 'y'), 1 },
        { "mint without id", [&] { api.queue("/api-keys", R"({"mint":"no-id"})"); }, "", "", 1 },
        { "API unreachable",
            [&] {
                // The unreachable address must also be the configured one, or the command would
                // refuse the base before opening the browser. The row's base adds three slashes,
                // and the error shows it without them.
                settings.maker_api_base = "http://127.0.0.1:" + closed;
                reconfigure();
            },
            "http://127.0.0.1:" + closed + "///",
            "Authentification navigateur réussie, mais le serveur K.Elvra est injoignable (http://127.0.0.1:" + closed
                + "). Vérifie ta connexion internet et réessaie.",
            0 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto mints_before = count("/api-keys");
        row.arrange();
        auto answer = row.base.empty() ? login() : login(row.base);
        ASSERT_FALSE(answer.ok);
        if (row.error.empty()) {
            // The minted key never shows in the error.
            EXPECT_TRUE(
                std::regex_match(answer.payload, std::regex(R"(Parse réponse mint : .+ — \{"key":"«masquée»"\})")))
                << answer.payload;
            // The server did create a key here although its answer lacked the id, so the newest
            // key it holds can be searched for in the error text.
            auto keys = live_keys().as_array();
            ASSERT_FALSE(keys.empty());
            EXPECT_EQ(answer.payload.find(keys.back().find("key")->as_string()), std::string::npos);
        } else
            EXPECT_EQ(answer.payload, row.error);
        EXPECT_EQ(count("/api-keys") - mints_before, row.mints);
        // A sign-in that stops at the account or mint step may leave neither a key file nor a
        // session behind.
        EXPECT_FALSE(fs::exists(home.dot() / "desktop_api_key"));
        EXPECT_FALSE(session());
        SetUp();
    }
}

TEST_F(MakerLogin, KeyFileIsWrittenLastAndItsFailureFailsTheSignIn)
{
    // A folder that is not empty can be neither opened for writing nor replaced by renaming a file
    // over it, so storing the key is bound to fail.
    fs::create_directories(home.dot() / "desktop_api_key" / "occupied");
    auto answer = login();
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.payload.empty());
    // The session names the key minted, so a later sign-in revokes it.
    ASSERT_TRUE(session());
    EXPECT_EQ(session()->key_id, 1);
}

TEST_F(MakerLogin, AnUnreadableStoredSessionRevokesNothing)
{
    ASSERT_TRUE(login().ok);
    auto file = home.dir() / "data" / k_identifier / "kelvra_session.bin";
    ASSERT_TRUE(fs::exists(file));
    // Overwrites the stored session with bytes that do not read as one. The status then reports
    // signed out instead of failing.
    home.put(file, "trop court");
    EXPECT_FALSE(call("kelvra_account_status").value()["logged_in"].get<bool>());
    ASSERT_TRUE(login().ok);
    // The id of key 1 was lost with the session, so no request can name it. The next sign-in works
    // all the same and mints key 2.
    EXPECT_EQ(count("/api-keys/1"), 0u);
    EXPECT_EQ(session()->key_id, 2);
}

TEST_F(MakerLogin, ApiBaseMustKeepTheTokenSafe)
{
    // The first refusal is for a base that may not carry a token: plain HTTP beyond this machine,
    // a user name in the address, a query, a fragment or another scheme. The second is for a base
    // of acceptable form that is not the configured one, be it by port, scheme or path.
    std::string const unsafe = zv::k_api_base_refused;
    std::string const not_ours = zv::k_api_base_not_configured;
    struct Row {
        std::string base;
        std::string refusal;
    };
    std::vector<Row> const rows = {
        { "http://192.168.1.20:8001", unsafe }, { "http://user:pw@127.0.0.1:8001", unsafe }, { api.url() + "?", unsafe },
        { api.url() + "/#x", unsafe }, { "ftp://127.0.0.1", unsafe },
        // Safe to carry a token, but not the maker API this build talks to.
        { "https://127.0.0.1:" + std::to_string(free_loopback_port()), not_ours },
        { "http://localhost:" + std::to_string(free_loopback_port()), not_ours },
        { api.url() + "/v2", not_ours },
    };
    for (auto const& row : rows) {
        // No session exists here, so a renewal that looked for one first would answer that a login
        // is required. Getting the refusal shows that the base is checked before that.
        for (auto const* command : { "kelvra_login", "kelvra_renew" }) {
            SCOPED_TRACE(row.base + " " + command);
            auto answer = call(command, R"({"apiBase":")" + row.base + R"("})");
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.payload, row.refusal);
        }
    }
    // A refused base must stop the sign-in before the browser is opened.
    EXPECT_EQ(count(auth_path()), 0u);
}

TEST_F(MakerLogin, TheKeyIsMintedOnlyAtTheConfiguredMakerApi)
{
    // Another maker API on this machine, as a rogue page or model would name it.
    MakerApiStandIn rogue;
    ASSERT_FALSE(rogue.url().empty());
    // The slash must not change the verdict, since trailing slashes are dropped from an accepted
    // base.
    for (auto const& base : { rogue.url(), rogue.url() + "/" }) {
        auto refused = login(base);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.payload, zv::k_api_base_not_configured);
    }
    EXPECT_EQ(rogue.requests("/users/me").as_array().size(), 0u);
    EXPECT_EQ(rogue.requests("/api-keys").as_array().size(), 0u);
    EXPECT_EQ(count(auth_path()), 0u) << "the browser was opened for a refused base";

    // The built-in base, in any case of its scheme and host, with its trailing slashes.
    auto shouted = api.url();
    for (size_t i = 0; i < std::string_view("http://localhost").size() && i < shouted.size(); ++i)
        shouted[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(shouted[i])));
    auto signed_in = login(shouted + "//");
    ASSERT_TRUE(signed_in.ok) << signed_in.payload;
    EXPECT_EQ(count("/api-keys"), 1u);

    // A base the user named in KELVRA_API_URL is taken as the configured one (this one knows
    // no account of the identity server, but the renewal reaches it).
    ::setenv("KELVRA_API_URL", rogue.url().c_str(), 1);
    // There is no `reconfigure()` after the variable is set: it counts at the time of the call.
    // The refresh token comes from the session of the sign-in above.
    auto renewed = call("kelvra_renew", R"({"apiBase":")" + rogue.url() + R"("})");
    ::unsetenv("KELVRA_API_URL");
    EXPECT_NE(renewed.payload, zv::k_api_base_not_configured);
    EXPECT_EQ(rogue.requests("/users/me").as_array().size(), 1u);
}

TEST_F(MakerLogin, BindRefusedWhileAnotherListenerHoldsThePort)
{
    // Written by the thread below and read only after its join. It is optional because there is no
    // result until the wait ends.
    std::optional<zv::Result<ok::CallbackCode>> holder;
    std::promise<void> held;
    std::thread first([&] {
        // The 600 milliseconds must outlast the refused sign-in below, or the port would be free
        // again and the bind would succeed.
        holder = ok::wait_for_callback(settings.listener_port, std::chrono::milliseconds(600), "s", [&] {
            held.set_value();
            return zv::Result<void> {};
        });
    });
    // The promise is fulfilled from the opener, which runs only once the port is bound. Without
    // this wait the sign-in could win the port.
    held.get_future().wait();
    auto refused = login();
    EXPECT_TRUE(std::regex_match(refused.payload,
        std::regex(R"(Impossible de bind 127\.0\.0\.1:\d+ \(Address already in use\)\. Port déjà utilisé \?)")))
        << refused.payload;
    // The port is bound before the browser is opened, so a failed bind sends nobody to the
    // identity server.
    EXPECT_EQ(count(auth_path()), 0u);
    first.join();
    EXPECT_EQ(holder->error().message, "Timeout login (300s)");

    // A browser that cannot be opened frees the port at once as well.
    auto follow = settings.open_url;
    settings.open_url = [](std::string const&) -> zv::Result<void> { return zv::make_error("pas de navigateur"); };
    reconfigure();
    EXPECT_EQ(login().payload, "Ouverture navigateur : pas de navigateur");
    settings.open_url = follow;
    reconfigure();
    // Uses the same listener port as the failed attempt just before, so its success shows that the
    // port was given back.
    auto later = login();
    EXPECT_TRUE(later.ok) << later.payload;
}

TEST_F(MakerLogin, RenewalAndLogout)
{
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::string error;
    };
    // The rows build on each other, with no new set-up between them: the first needs the empty
    // store, and the other two sign in themselves.
    std::vector<Row> const rows = {
        { "no session", [] {}, "Aucune session — login requis" },
        { "no refresh token",
            [&] {
                // Queued before the sign-in, so that its token answer is the one without a refresh
                // token and the stored session lacks it.
                api.queue(token_path(), R"({"refresh":false})");
                ASSERT_TRUE(login().ok);
            },
            "Session sans refresh_token — login requis" },
        { "refresh refused",
            [&] {
                ASSERT_TRUE(login().ok);
                // Queued only after the sign-in, whose own token request would otherwise use up
                // the refusal.
                api.queue(token_path(), R"({"status":400,"body":"{\"error\":\"invalid_grant\"}"})");
            },
            R"(Refresh token Keycloak a échoué : 400 Bad Request — {"error":"invalid_grant"})" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        // Taken after `arrange`, because the sign-ins in there call the token endpoint too. Only
        // the row that holds a refresh token adds a request.
        auto before = count(token_path());
        auto answer = renew();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, row.error);
        EXPECT_EQ(count(token_path()) - before, row.name == "refresh refused" ? 1u : 0u);
    }
    // A failed renewal keeps the session: still signed in.
    EXPECT_TRUE(call("kelvra_account_status").value()["logged_in"].get<bool>());

    // A session naming no key renews without revoking; the next one revokes what it minted.
    auto s = *session();
    // Zero stands for no key. The rest of the session stays, so the refresh token still works.
    s.key_id = 0;
    ASSERT_TRUE(zv::credential_store::maker_session_store(k_identifier)
                    .write_session(zv::credential_store::k_maker_session_file, s));
    // The third row's sign-in has already revoked key 1, so the count is compared with its earlier
    // value and not with zero.
    auto deletes_before = count("/api-keys/1");
    auto renewed = renew();
    ASSERT_TRUE(renewed.ok) << renewed.payload;
    EXPECT_EQ(count("/api-keys/1"), deletes_before);
    auto minted = session()->key_id;
    EXPECT_EQ(renewed.value()["key_suffix"], key_file().substr(key_file().size() - 4));
    auto form = seen(token_path()).as_array().back().find("form")->as_array();
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form[0].as_array()[1].as_string(), "refresh_token");
    // `s` was copied before the renewal, so this is the refresh token that was stored when the
    // request went out.
    EXPECT_EQ(form[2].as_array()[1].as_string(), s.refresh);
    ASSERT_TRUE(renew().ok);
    // The renewal saved the id of the key it minted, and the next renewal must revoke exactly that
    // key, once.
    EXPECT_EQ(count("/api-keys/" + std::to_string(minted)), 1u);
    EXPECT_EQ(call("kelvra_account_status").value(),
        (nlohmann::json { { "logged_in", true }, { "email", "ada@example.com" } }));

    // Logout removes the session and empties the key file; again without a session, still fine.
    for (int i = 0; i < 2; ++i) {
        auto out = call("kelvra_logout");
        EXPECT_TRUE(out.ok) << out.payload;
        EXPECT_EQ(out.payload, "null");
        EXPECT_FALSE(session());
        EXPECT_EQ(key_file(), "");
        EXPECT_EQ(
            call("kelvra_account_status").value(), (nlohmann::json { { "logged_in", false }, { "email", nullptr } }));
        EXPECT_EQ(call("kelvra_user_read").payload, "null");
    }
}

TEST_F(MakerLogin, StatusShowsNoAddressForASessionWithoutEmail)
{
    // The token carries a subject but neither an email nor a user name, so the sign-in succeeds
    // without an address.
    api.queue(token_path(), R"({"claims":{"sub":"u1"}})");
    auto answer = login();
    ASSERT_TRUE(answer.ok) << answer.payload;
    // The sign-in answers with an empty string, while the status and the user read below turn the
    // same lack into null.
    EXPECT_EQ(answer.value()["email"], "");
    EXPECT_EQ(call("kelvra_account_status").value(), (nlohmann::json { { "logged_in", true }, { "email", nullptr } }));
    EXPECT_EQ(call("kelvra_user_read").payload, "null");
    // Without an email claim, the preferred user name takes its place.
    api.queue(token_path(), R"({"claims":{"preferred_username":"ada"}})");
    EXPECT_EQ(login().value()["email"], "ada");
}
