// The connector store, status, logout and sign-in through the component's commands, over
// loopback HTTP against the providers' stand-in (tests/standins/connectors).
#include <oauth_connectors/commands.hpp>
#include <oauth_connectors/login.hpp>
#include <oauth_connectors/session_store.hpp>

#include <oauth_kelvra/login.hpp>

#include <core/paths.hpp>
#include <core/unix_clock.hpp>
#include <credential_store/instances.hpp>

#include <gtest/gtest.h>
#include <shell/testing/test_host.hpp>

#include "standin_home.hpp"

#include <regex>
#include <thread>

namespace fs = std::filesystem;
namespace shell = zv::shell;
using namespace zv::oauth_connectors;
using zv::timing::testing::MakerApiStandIn;
using zv::timing::testing::TempHome;

namespace {

constexpr char const* k_identifier = "com.test.zv-connectors";

// Plays the browser for the callback tests. No response gives an empty string, which then fails
// the comparison with the expected page.
std::string get(uint16_t port, std::string const& target)
{
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get(target);
    return r ? r->body : "";
}

// The query pairs of an address, raw, in order.
std::vector<std::string> query_keys(std::string const& url)
{
    // Keeps order and duplicates, so a comparison also catches a moved or repeated parameter. The
    // values are matched but dropped.
    std::vector<std::string> keys;
    auto query = url.substr(url.find('?') + 1);
    std::regex piece("([^&=]+)=[^&]*");
    for (std::sregex_iterator it(query.begin(), query.end(), piece), end; it != end; ++it)
        keys.push_back((*it)[1].str());
    return keys;
}

// Leaves percent-encoding in place, so the tests see what was really sent. The leading [?&] and
// the "=" pin the whole name: "code_challenge" doesn't match "code_challenge_method". An absent
// parameter and an empty one both give "".
std::string raw_value(std::string const& url, std::string const& name)
{
    std::smatch m;
    std::regex re("[?&]" + name + "=([^&]*)");
    return std::regex_search(url, m, re) ? m[1].str() : "";
}

} // namespace

class Connectors : public ::testing::Test {
protected:
    zv::oauth_connectors::testing::StandInHome fixture;
    // home and api refer into fixture, which must therefore be declared first.
    zv::timing::testing::TempHome& home = fixture.home;
    MakerApiStandIn& api = fixture.api;
    shell::testing::TableBinder binder;
    std::vector<std::string> opened;
    ConnectorSettings settings;

    void SetUp() override
    {
        ASSERT_FALSE(api.url().empty());
        settings.identifier = k_identifier;
        auto follow = zv::oauth_kelvra::following_opener();
        // Records the address before following it, so it is kept even if following fails. The
        // lambda holds this, so it may run only while the fixture lives; SetUp installs a new one
        // for each test.
        settings.open_url = [this, follow](std::string const& url) {
            opened.push_back(url);
            return follow(url);
        };
        settings.callback_timeout = std::chrono::seconds(20);
        configure_connectors(settings);
        bind_commands(binder);
    }

    void configure(std::string const& provider, std::string const& json)
    {
        home.put(home.dot() / provider / "config.json", json);
    }
    shell::testing::Answer call(std::string const& name, std::string body)
    {
        return shell::testing::call_bound(binder, name, { false, std::move(body) });
    }
    shell::testing::Answer status(std::string const& p) { return call("connector_status", R"({"provider":")" + p + R"("})"); }
    shell::testing::Answer logout(std::string const& p) { return call("connector_logout", R"({"provider":")" + p + R"("})"); }
    // rest is spliced in as raw JSON members after the provider. The default asks for no
    // particular feature, read only.
    shell::testing::Answer login(std::string const& p, std::string const& rest = R"("features":null,"readOnly":true)")
    {
        return call("connector_login", R"({"provider":")" + p + R"(",)" + rest + "}");
    }
    ConnectorProvider resolved(std::string const& p) { return resolve_connector_provider(k_identifier, p).value(); }
    // A failed read and an absent session are different things: the read is unwrapped here, and an
    // empty optional means that nothing is stored.
    std::optional<Session> stored(std::string const& p) { return read_session(resolved(p)).value(); }
    fs::path folder() const { return zv::app_data_dir(k_identifier).value() / "connectors"; }
    zv::json::Value seen(std::string const& route) { return api.requests(route); }
};

// Asking for the status must leave no trace on disk, hence the check that the folder is still
// absent. Logout without a session succeeds and answers with the same payload as a status.
TEST_F(Connectors, StatusAndLogoutWithoutSessionCreateNothing)
{
    auto none = status("graph");
    ASSERT_TRUE(none.ok) << none.payload;
    EXPECT_EQ(none.payload,
        R"({"provider":"graph","configured":false,"connected":false,"account":"","scopes":"","expires_at":0})");
    EXPECT_FALSE(fs::exists(folder()));

    // Spaces around the client_id are tolerated, but a value made of spaces counts as not
    // configured.
    configure("google", R"({"client_id":"  g-client  "})");
    EXPECT_EQ(status("google").value()["configured"], true);
    configure("google", R"({"client_id":"   "})");
    EXPECT_EQ(status("google").value()["configured"], false);

    auto out = logout("google");
    ASSERT_TRUE(out.ok) << out.payload;
    EXPECT_EQ(out.value()["connected"], false);
    EXPECT_EQ(status("google").payload, out.payload);

    // Names are matched with their case, so "Graph" is as unknown as "outlook", and the message
    // repeats the name as it was given.
    for (auto const* p : { "Graph", "outlook" }) {
        EXPECT_EQ(status(p).payload, std::string("fournisseur inconnu : ") + p + " (graph | google)");
        EXPECT_EQ(logout(p).payload, std::string("fournisseur inconnu : ") + p + " (graph | google)");
    }
}

// Covers two layers of the store in turn: the sealed file, where damage shows up as a decryption
// error, and the record inside it, whose format is checked once decryption has worked.
TEST_F(Connectors, StoredSessionsDamagedFilesAndRecordRules)
{
    configure("graph", R"({"client_id":"m-client"})");
    auto graph = resolved("graph");
    // The members are access, refresh, expires_at, scopes and account. The expiry of 1000 is long
    // past, yet the status still says connected: it reports what is stored and doesn't judge the
    // lifetime.
    ASSERT_TRUE(write_session(graph, { "at", "rt", 1000, "Mail.Read", "camille@contoso.example" }));
    EXPECT_EQ(status("graph").payload, R"({"provider":"graph","configured":true,"connected":true,)"
                                       R"("account":"camille@contoso.example","scopes":"Mail.Read","expires_at":1000})");
    // The folder holds the sessions and their key file, so group and others get no rights at all.
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);

    auto google = resolved("google");
    ASSERT_TRUE(write_session(google, { "at2", "", 5, "s", "" }));
    // A damaged graph.session fails graph alone; logout still removes it.
    {
        // Opening for both reading and writing keeps the content, so just the last byte is
        // replaced. The enclosing block closes the stream, which writes the byte out before the
        // status reads the file.
        std::fstream f(folder() / "graph.session", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-1, std::ios::end);
        f.put('\x55');
    }
    auto damaged = status("graph");
    EXPECT_FALSE(damaged.ok);
    EXPECT_TRUE(damaged.payload.starts_with("déchiffrement (clé invalide ou fichier altéré) : ")) << damaged.payload;
    EXPECT_TRUE(status("google").ok);
    // Logout has to work without decrypting the session, or a damaged file could never be cleared
    // through the command.
    EXPECT_EQ(logout("graph").value()["connected"], false);
    // Logging out of one provider leaves the key file in place while google still has a session.
    EXPECT_TRUE(fs::exists(folder() / "connectors.key"));

    // The record's reading rules, through the store's own sealing.
    auto store = zv::credential_store::connectors_store(k_identifier).value();
    struct Row {
        char const* plain;
        bool reads;
    };
    // An unknown member is ignored, and the five values may also come as an array in field order.
    // A missing account, a negative or fractional expiry and a repeated member each make the
    // record unreadable.
    Row const rows[] = {
        { R"({"access":"a","refresh":"r","expires_at":1,"scopes":"s","account":"x","extra":[1]})", true },
        { R"(["a","r",1,"s","x"])", true },
        { R"({"access":"a","refresh":"r","expires_at":1,"scopes":"s"})", false },
        { R"({"access":"a","refresh":"r","expires_at":-1,"scopes":"s","account":"x"})", false },
        { R"({"access":"a","refresh":"r","expires_at":1.5,"scopes":"s","account":"x"})", false },
        { R"({"access":"a","access":"b","refresh":"r","expires_at":1,"scopes":"s","account":"x"})", false },
    };
    for (auto const& row : rows) {
        // Sealing the text properly gets it past decryption, so a refusal can only come from the
        // record's own rules. Each row overwrites the one before.
        ASSERT_TRUE(store.write_plain("google.session", row.plain));
        auto got = status("google");
        EXPECT_EQ(got.ok, row.reads) << row.plain << " " << got.payload;
        if (!row.reads) {
            EXPECT_TRUE(got.payload.starts_with("session illisible : ")) << got.payload;
        }
    }
}

TEST_F(Connectors, LoginWithEveryReadOnlyScopeStoresTheSession)
{
    configure("graph", R"({"client_id":"m-client","client_secret":"s3cret"})");
    // Taken before the sign-in, so the expiry can't be lower than this plus 3599, however long the
    // sign-in takes.
    auto before = zv::system_unix_seconds()();
    auto answer = login("graph");
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto reply = answer.value();
    EXPECT_EQ(reply["provider"], "graph");
    EXPECT_EQ(reply["connected"], true);
    EXPECT_EQ(reply["account"], "camille.martin@contoso.example");
    // With features null, the scopes of every graph function are asked for, in their read-only
    // form.
    EXPECT_EQ(reply["scopes"], "offline_access User.Read Mail.Read Calendars.Read Files.Read");
    EXPECT_GE(reply["expires_at"].get<uint64_t>(), before + 3599);

    ASSERT_EQ(opened.size(), 1u);
    auto const& url = opened[0];
    EXPECT_TRUE(url.starts_with(api.url() + "/common/oauth2/v2.0/authorize?client_id=m-client&")) << url;
    std::vector<std::string> keys { "client_id", "response_type", "redirect_uri", "scope", "code_challenge",
        "code_challenge_method", "state" };
    EXPECT_EQ(query_keys(url), keys);
    EXPECT_EQ(raw_value(url, "scope"), "offline_access%20User.Read%20Mail.Read%20Calendars.Read%20Files.Read");
    EXPECT_TRUE(std::regex_match(raw_value(url, "redirect_uri"), std::regex("http%3A%2F%2Flocalhost%3A[0-9]+%2F")));
    EXPECT_TRUE(std::regex_match(raw_value(url, "state"), std::regex("[A-Za-z0-9_-]{32}")));
    // 43 characters is the length of a 32-byte SHA-256 digest in base64url without padding, the
    // form PKCE uses for its challenge. The 32 characters of the state above hold 24 bytes in the
    // same way.
    EXPECT_TRUE(std::regex_match(raw_value(url, "code_challenge"), std::regex("[A-Za-z0-9_-]{43}")));

    auto token = seen("token").as_array();
    ASSERT_EQ(token.size(), 1u);
    std::vector<std::string> fields;
    for (auto const& pair : token[0].find("form")->as_array())
        fields.push_back(pair.as_array()[0].as_string());
    // The form carries the code_verifier, from which the provider can check the challenge sent in
    // the address. client_secret comes last, and is there because the configuration has one.
    EXPECT_EQ(fields, (std::vector<std::string> { "grant_type", "code", "code_verifier", "redirect_uri", "client_id",
                          "client_secret" }));
    EXPECT_EQ(token[0].find("contentType")->as_string(), "application/x-www-form-urlencoded");
    auto identity = seen("graph-identity").as_array();
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(identity[0].find("path")->as_string(), "/v1.0/me?$select=userPrincipalName,mail");

    // Read back from the store and not from the reply, which shows that both tokens were really
    // saved.
    auto session = stored("graph").value();
    EXPECT_TRUE(session.access.starts_with("at-"));
    EXPECT_TRUE(session.refresh.starts_with("rt-"));
    EXPECT_EQ(session.account, "camille.martin@contoso.example");
}

TEST_F(Connectors, GoogleAsksNinePairsAndReadsItsAccount)
{
    configure("google", R"({"client_id":"g-client","client_secret":""})");
    // features is left out here, where the default passes null. With readOnly false the scopes are
    // those that allow writing.
    auto answer = login("google", R"("readOnly":false)");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.value()["account"], "camille.martin@gmail.example");
    auto const& url = opened.at(0);
    EXPECT_TRUE(url.starts_with(api.url() + "/o/oauth2/v2/auth?client_id=g-client&")) << url;
    std::vector<std::string> keys { "client_id", "response_type", "redirect_uri", "scope", "code_challenge",
        "code_challenge_method", "state", "access_type", "prompt" };
    EXPECT_EQ(query_keys(url), keys);
    EXPECT_TRUE(url.ends_with("&access_type=offline&prompt=consent"));
    EXPECT_TRUE(std::regex_match(raw_value(url, "redirect_uri"), std::regex("http%3A%2F%2F127\\.0\\.0\\.1%3A[0-9]+%2F")));
    auto g = api.url() + "/auth/";
    EXPECT_EQ(answer.value()["scopes"], g + "calendar.events " + g + "drive.file");
    // An empty secret is not sent.
    auto form = seen("token").as_array().at(0).find("form")->as_array();
    // The secret would be the last field, so ending on client_id shows that it was left out.
    EXPECT_EQ(form.back().as_array()[0].as_string(), "client_id");
}

// Two replies decide the result of a sign-in. The token reply can fail it; the identity reply
// can't, and at worst leaves the account empty.
TEST_F(Connectors, TokenRepliesAndAccountLookups)
{
    configure("graph", R"({"client_id":"m-client"})");
    struct Row {
        char const* token_answer;
        char const* identity_answer;
        std::string expected; // the reply's account|scopes, or the error
    };
    // A null scope falls back to the scopes asked for, and a null mail to userPrincipalName.
    // Status 599 has no known reason phrase, and its absent error leaves two spaces before the
    // description. Column 23 is the end of {"token_type":"Bearer"}. The refused rows come last,
    // because a sign-in that stops at the token step can leave its identity answer queued, where a
    // later successful row would take it.
    std::vector<Row> const rows = {
        { R"({"refresh":false,"scope":null,"expires_in":null})", R"({"body":{"userPrincipalName":"upn@contoso.example"}})",
            "upn@contoso.example|offline_access User.Read Mail.Read Calendars.Read Files.Read" },
        { R"({"scope":"Mail.Read"})", R"({"status":401})", "|Mail.Read" },
        { R"({"scope":"x"})", R"({"body":{"mail":null,"userPrincipalName":"u"}})", "u|x" },
        { R"({"status":400,"body":{"error":"invalid_grant","error_description":"AADSTS70008: expired\r\nTrace ID: 1"}})", "{}",
            "jeton refusé : 400 Bad Request invalid_grant AADSTS70008: expired" },
        { R"({"status":400,"body":"<html>nope</html>","headers":{"content-type":"text/html"}})", "{}",
            "jeton refusé : 400 Bad Request" },
        { R"({"status":599,"body":{"error_description":"x"}})", "{}", "jeton refusé : 599 <unknown status code>  x" },
        { R"({"status":200,"body":{"token_type":"Bearer"}})", "{}", "réponse jeton illisible : missing field `access_token` at line 1 column 23" },
    };
    for (auto const& row : rows) {
        api.queue("token", row.token_answer);
        api.queue("graph-identity", row.identity_answer);
        auto before = zv::system_unix_seconds()();
        auto answer = login("graph");
        // A row meant to succeed can't slip through here: its expected text holds a "|" that the
        // error wouldn't match.
        if (!answer.ok) {
            EXPECT_EQ(answer.payload, row.expected);
            continue;
        }
        auto reply = answer.value();
        EXPECT_EQ(reply["account"].get<std::string>() + "|" + reply["scopes"].get<std::string>(), row.expected);
        // Selects the first row, whose null lifetime falls back to 3600 seconds. The command runs
        // on the system clock, so the expiry is checked between two readings. No session came
        // before, so the missing refresh token is stored as empty.
        if (std::string(row.token_answer).find("expires_in") != std::string::npos) {
            auto at = reply["expires_at"].get<uint64_t>();
            EXPECT_GE(at, before + 3600);
            EXPECT_LE(at, zv::system_unix_seconds()() + 3600);
            EXPECT_EQ(stored("graph")->refresh, "");
        }
    }
}

// Goes through the ways a sign-in can fail, in the order of its steps up to the callback. The
// first two end before a browser opens; the later ones must leave the earlier google session
// untouched.
TEST_F(Connectors, RefusalsBeforeAndAfterTheBrowser)
{
    EXPECT_EQ(login("graph").payload,
        "graph non inscrit : client_id absent de ~/.kelvra/graph/config.json (fiche INSCRIPTIONS_OAUTH_MICROSOFT_GOOGLE.md)");
    configure("google", R"({"client_id":"g-client"})");
    EXPECT_EQ(login("google", R"("features":["mail"])").payload, "fonction inconnue pour google : mail");
    EXPECT_TRUE(opened.empty());

    // Stored by hand so that there is something to lose: its access token "old" must still be
    // there after the refusals and the timeout.
    ASSERT_TRUE(write_session(resolved("google"), { "old", "old-rt", 7, "s", "kept@example" }));
    api.queue("authorize", R"({"mode":"deny"})");
    EXPECT_EQ(login("google").payload, "connexion refusée : access_denied");
    api.queue("authorize", R"({"mode":"deny","query":"error=access_denied&error_description=L%27utilisateur+a+refus%C3%A9"})");
    // The description is decoded before it is shown: + becomes a space, %27 an apostrophe and
    // %C3%A9 an é.
    EXPECT_EQ(login("google").payload, "connexion refusée : access_denied L'utilisateur a refusé");
    // A callback with another state is no answer to this sign-in: it waits on, to its deadline.
    settings.callback_timeout = std::chrono::seconds(2);
    // Two seconds in place of the fixture's twenty, as this sign-in ends only when its wait runs
    // out.
    configure_connectors(settings);
    api.queue("authorize", R"({"mode":"alter-state"})");
    EXPECT_EQ(login("google").payload, "connexion abandonnée (2 s sans retour)");
    EXPECT_EQ(stored("google")->access, "old");
    // Nothing in this test gets as far as the token step, since no callback brought a code with
    // the right state.
    EXPECT_TRUE(seen("token").as_array().empty());

    // A browser that can't be opened ends the sign-in with its own error, prefixed, and not with
    // the timeout's message.
    settings.open_url = [](std::string const&) -> zv::Result<void> { return zv::make_error("xdg-open absent"); };
    configure_connectors(settings);
    EXPECT_EQ(login("google").payload, "navigateur : xdg-open absent");
}

TEST(ConnectorCallback, QueryParsingAndPages)
{
    struct Row {
        char const* target;
        std::map<std::string, std::string> expected;
    };
    // Values are decoded, with + as a space, but names are not: st%61te stays as it is and so
    // can't pass for state. A name without "=" is dropped, the last duplicate wins, and a value
    // that isn't valid UTF-8, such as %FF, becomes empty.
    Row const rows[] = {
        { "/?code=a+b%2Fc&state=s", { { "code", "a b/c" }, { "state", "s" } } },
        { "/?code&state=s", { { "state", "s" } } },
        { "/?code=1&code=2", { { "code", "2" } } },
        { "/?code=%FF&x=%C3%A9", { { "code", "" }, { "x", "é" } } },
        { "/?st%61te=1", { { "st%61te", "1" } } },
        { "/favicon.ico", {} },
    };
    for (auto const& row : rows)
        EXPECT_EQ(parse_callback_query(row.target), row.expected) << row.target;
}

// A browser may ask for its icon before it delivers the callback. That request gets the failure
// page and the wait goes on; the code then gets the success page and ends it.
TEST(ConnectorCallback, FaviconFirstThenCodeAndThePortIsFreedAfterwards)
{
    auto listener = zv::LoopbackListener::bind(0).value();
    // Port 0 lets the system choose a free port. The number must be read before the listener is
    // moved away below.
    auto port = listener.port();
    std::vector<std::string> pages;
    std::thread browser([&] {
        pages.push_back(get(port, "/favicon.ico"));
        pages.push_back(get(port, "/?code=c1&state=s1"));
    });
    auto got = receive_oauth_callback(std::move(listener), "s1", std::chrono::seconds(20));
    // Joined ahead of the ASSERT, because leaving the test with a joinable thread would end the
    // whole program. The join also makes it correct to read pages here without a lock.
    browser.join();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->at("code"), "c1");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], callback_page(false));
    EXPECT_EQ(pages[1], callback_page(true));
    EXPECT_NE(pages[1].find("Connexion Zentrova établie. Vous pouvez fermer cet onglet."), std::string::npos);
    // Binding the same port again works only once the listener has been released.
    EXPECT_TRUE(zv::LoopbackListener::bind(port)) << "port still held";
}

// A callback counts only with this sign-in's state and on the path "/". Anything else gets the
// failure page, and the listener stays open for the real one.
TEST(ConnectorCallback, AForgedOrStrayCallbackFailsAloneAndTheSignInStillSucceeds)
{
    // Covers a wrong state, no state, the right state on another path, and refusals without the
    // right state. The last two matter as much as the codes: otherwise a stray request could
    // cancel the sign-in.
    std::vector<std::string> const forged = {
        "/?code=evil&state=S-forged",
        "/?code=evil",
        "/X?code=evil&state=S-ours",
        "/callback?code=evil&state=S-ours",
        "/?error=access_denied&state=S-forged",
        "/?error=access_denied",
    };
    for (auto const& target : forged) {
        SCOPED_TRACE(target);
        auto listener = zv::LoopbackListener::bind(0, zv::LoopbackHosts::Ipv4AndIpv6).value();
        auto port = listener.port();
        std::vector<std::string> pages;
        std::thread browser([&] {
            pages.push_back(get(port, target));
            // Sent after the forged request has been answered, so it succeeds only if that one
            // didn't end the wait.
            pages.push_back(get(port, "/?code=good&state=S-ours"));
        });
        auto got = receive_oauth_callback(std::move(listener), "S-ours", std::chrono::seconds(60));
        browser.join();
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->at("code"), "good");
        EXPECT_EQ(pages, (std::vector<std::string> { callback_page(false), callback_page(true) }));
    }
    // The provider's refusal with this sign-in's state ends it, with the failure page.
    auto listener = zv::LoopbackListener::bind(0).value();
    auto port = listener.port();
    std::string page;
    std::thread browser([&] { page = get(port, "/?error=access_denied&state=S-ours"); });
    auto got = receive_oauth_callback(std::move(listener), "S-ours", std::chrono::seconds(60));
    browser.join();
    // A refusal with the right state is a valid result for the receiver, which hands over its
    // parameters. Turning it into an error message is left to the caller.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->at("error"), "access_denied");
    EXPECT_EQ(page, callback_page(false));
}

TEST(ConnectorCallback, AbandonedAfterItsTimeOutThroughTheClock)
{
    auto listener = zv::LoopbackListener::bind(0).value();
    auto port = listener.port();
    auto start = std::chrono::steady_clock::now();
    int reads = 0;
    // The first two readings give the start, later ones 301 seconds on, so the 300-second wait
    // runs out without five minutes passing. No browser connects in this test.
    SteadyClock clock = [&] { return start + (reads++ < 2 ? std::chrono::seconds(0) : std::chrono::seconds(301)); };
    auto got = receive_oauth_callback(std::move(listener), "s1", std::chrono::seconds(300), clock);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "connexion abandonnée (300 s sans retour)");
    EXPECT_TRUE(zv::LoopbackListener::bind(port)) << "port still held";
}

TEST(ConnectorTokenText, FirstLineCutAt300Characters)
{
    std::string long_line(310, 'e');
    // é takes two bytes in UTF-8, so é and 299 a's are 300 characters but 301 bytes. The cut
    // counts characters: "zzz" goes, and the expected text is the first 301 bytes.
    std::string accented = "é";
    for (int i = 0; i < 299; ++i)
        accented += "a";
    accented += "zzz";
    EXPECT_EQ(token_error_text("jeton", 400, R"({"error":"invalid_grant","error_description":")" + long_line + R"(\nsecond"})"),
        "jeton refusé : 400 Bad Request invalid_grant " + long_line.substr(0, 300));
    EXPECT_EQ(token_error_text("jeton", 400, R"({"error_description":")" + accented + R"("})"),
        "jeton refusé : 400 Bad Request  " + accented.substr(0, 301));
    // An error that isn't a string is ignored, which leaves the status alone.
    EXPECT_EQ(token_error_text("jeton", 401, R"({"error":5})"), "jeton refusé : 401 Unauthorized");
}
