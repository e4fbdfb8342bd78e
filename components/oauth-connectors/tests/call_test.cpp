// Reading a connected account against the providers' stand-in: the token kept or renewed under
// one lock, and the guarded call with its retry after a 401 and its 8 MiB cap.
#include <oauth_connectors/call.hpp>
#include <oauth_connectors/commands.hpp>
#include <oauth_connectors/login.hpp>
#include <oauth_connectors/session_store.hpp>

#include <oauth_kelvra/login.hpp>

#include <core/base64.hpp>

#include <gtest/gtest.h>
#include <shell/testing/test_host.hpp>

#include "standin_home.hpp"

#include <thread>

using namespace zv::oauth_connectors;
using zv::timing::testing::MakerApiStandIn;
using zv::timing::testing::TempHome;

namespace {
constexpr char const* k_identifier = "com.test.zv-connector-calls";
// The tests that pass a clock freeze it here, so a stored lifetime can be checked to the exact
// second. Tests that go through connector_call pass no clock and rely on the lifetime stored by
// the sign-in.
constexpr uint64_t k_now = 1'900'000'000;
}

class ConnectorCalls : public ::testing::Test {
protected:
    zv::oauth_connectors::testing::StandInHome fixture;
    // home and api are references into fixture, so fixture must stay declared before them.
    zv::timing::testing::TempHome& home = fixture.home;
    MakerApiStandIn& api = fixture.api;
    zv::shell::testing::TableBinder binder;

    void SetUp() override
    {
        ASSERT_FALSE(api.url().empty());
        configure_connectors({ k_identifier, zv::oauth_kelvra::following_opener(), std::chrono::seconds(20), {} });
        // The secret is set on purpose: the renewal test expects client_secret among the posted
        // fields. The file must exist before the sign-in below.
        home.put(home.dot() / "graph" / "config.json", R"({"client_id":"m-client","client_secret":"s3cret"})");
        bind_commands(binder);
        // A real sign-in, so that the stand-in knows the stored tokens.
        auto login = call("connector_login", R"({"provider":"graph"})");
        ASSERT_TRUE(login.ok) << login.payload;
    }

    zv::shell::testing::Answer call(std::string const& name, std::string body)
    {
        return zv::shell::testing::call_bound(binder, name, { false, std::move(body) });
    }
    // The request is spliced in as raw JSON, not quoted, so it must be a complete JSON object.
    zv::shell::testing::Answer relay(std::string const& request)
    {
        return call("connector_call", R"({"provider":"graph","request":)" + request + "}");
    }
    ConnectorProvider graph() { return resolve_connector_provider(k_identifier, "graph").value(); }
    // The first value() unwraps the read, the second the optional session, so this needs a stored
    // session.
    Session session() { return read_session(graph()).value().value(); }
    void expire_in(uint64_t seconds, bool keep_refresh = true)
    {
        auto s = session();
        s.expires_at = k_now + seconds;
        if (!keep_refresh)
            s.refresh.clear();
        ASSERT_TRUE(write_session(graph(), s));
    }
    // Counts from the start of the test, so the sign-in's own request is included and the count is
    // 1 before any renewal.
    size_t token_requests() { return api.requests("token").as_array().size(); }
    size_t api_requests() { return api.requests("api").as_array().size(); }
};

// Pins the renewal margin from both sides: 301 seconds left returns the stored token, 300 renews
// it, so a token must have more than 300 seconds left to be kept.
TEST_F(ConnectorCalls, TokenKeptWith301SecondsLeftRenewedWith300OrForced)
{
    auto clock = [] { return k_now; };
    auto stored = session();
    expire_in(301);
    EXPECT_EQ(connector_token_exchange(graph(), false, clock).value(), stored.access);
    EXPECT_EQ(token_requests(), 1u);

    expire_in(300);
    auto renewed = connector_token_exchange(graph(), false, clock).value();
    EXPECT_NE(renewed, stored.access);
    ASSERT_EQ(token_requests(), 2u);
    // Entry 0 is the sign-in, entry 1 the renewal. The form is a list of name and value pairs,
    // which lets the test check the order of the fields too.
    auto form = api.requests("token").as_array()[1].find("form")->as_array();
    std::vector<std::string> fields;
    for (auto const& pair : form)
        fields.push_back(pair.as_array()[0].as_string());
    EXPECT_EQ(fields, (std::vector<std::string> { "grant_type", "refresh_token", "client_id", "client_secret" }));
    auto now = session();
    EXPECT_EQ(now.access, renewed);
    EXPECT_EQ(now.expires_at, k_now + 3599);
    EXPECT_EQ(now.account, stored.account);

    // Forced with hours left; a reply without refresh token or lifetime keeps the old one, an hour.
    expire_in(7200);
    api.queue("token", R"({"refresh":false,"expires_in":null,"scope":"Mail.Read"})");
    // Must be read before the exchange, which rewrites the stored record.
    auto before = session();
    auto forced = connector_token_exchange(graph(), true, clock).value();
    EXPECT_EQ(session().refresh, before.refresh);
    EXPECT_EQ(session().expires_at, k_now + 3600);
    EXPECT_EQ(session().scopes, "Mail.Read");
    EXPECT_EQ(session().access, forced);
}

// With 10 seconds left, each exchange in the loop has to renew. A failed renewal must leave the
// stored session as it was, which also gives the next row the same starting point.
TEST_F(ConnectorCalls, TokenFailureTexts)
{
    auto clock = [] { return k_now; };
    expire_in(10);
    struct Row {
        char const* answer;
        std::string expected;
    };
    // Only the first line of a description is kept, so "Trace" is dropped, and a body that isn't
    // JSON adds nothing after the status. Column 13 is the end of {"scope":"x"}, which is 13
    // characters long.
    std::vector<Row> const rows = {
        { R"({"status":400,"body":{"error":"invalid_grant","error_description":"AADSTS700082: expired\nTrace"}})",
            "jeton refusé : 400 Bad Request invalid_grant AADSTS700082: expired — reconnexion requise" },
        { R"({"status":500,"body":"oops"})", "jeton refusé : 500 Internal Server Error — reconnexion requise" },
        { R"({"status":200,"body":{"scope":"x"}})",
            "réponse jeton illisible : missing field `access_token` at line 1 column 13 — reconnexion requise" },
    };
    auto stored = session();
    for (auto const& row : rows) {
        api.queue("token", row.answer);
        auto got = connector_token_exchange(graph(), false, clock);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, row.expected);
        EXPECT_EQ(session().access, stored.access);
    }
    expire_in(10, false);
    EXPECT_EQ(connector_token_exchange(graph(), false, clock).error().message, "graph : session expirée, reconnexion requise");
    // Puts the refresh token back, so that the next failure comes from the blank client_id and not
    // from the missing refresh token.
    stored.expires_at = k_now + 10;
    ASSERT_TRUE(write_session(graph(), stored));
    home.put(home.dot() / "graph" / "config.json", R"({"client_id":" "})");
    EXPECT_TRUE(connector_token_exchange(graph(), false, clock).error().message.starts_with("graph non inscrit : "));
    // The configuration is still blank here, yet the message speaks of the connection: the missing
    // session is reported ahead of the missing registration.
    ASSERT_TRUE(delete_session(graph()));
    EXPECT_EQ(connector_token_exchange(graph(), false, clock).error().message, "graph non connecté : connexion requise");
}

// Both threads find a token with 5 seconds left. The one that gets the lock second must see the
// session the first has just renewed, with 3599 seconds left, and return that token without a
// request of its own.
TEST_F(ConnectorCalls, TwoConcurrentCallsMakeOneTokenRequest)
{
    auto clock = [] { return k_now; };
    expire_in(5);
    auto provider = graph();
    std::string a, b;
    // The fallbacks differ, so two failed exchanges can't pass the equality check below.
    std::thread one([&] { a = connector_token_exchange(provider, false, clock).value_or("x"); });
    std::thread two([&] { b = connector_token_exchange(provider, false, clock).value_or("y"); });
    one.join();
    two.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(token_requests(), 2u); // the sign-in's, then one renewal
}

// Without a session, a token read would answer "graph non connecté". Getting the route's refusal
// instead shows that the guard runs first; the permitted GET at the end shows that the session
// check is then reached.
TEST_F(ConnectorCalls, RefusedRouteReadsNoTokenAndReachesNothing)
{
    ASSERT_TRUE(delete_session(graph()));
    EXPECT_EQ(relay(R"({"method":"POST","path":"/me/sendMail","json":{}})").payload,
        "route refusée par le connecteur : sendmail (envoi, partage ou droits)");
    EXPECT_EQ(relay(R"({"method":"delete","path":"/me/messages/1"})").payload,
        "méthode refusée : DELETE (suppression jamais relayée)");
    EXPECT_EQ(api_requests(), 0u);
    EXPECT_EQ(relay(R"({"method":"GET","path":"/me/messages"})").payload, "graph non connecté : connexion requise");
}

// A provider's HTTP status is data for the caller: 401 and 429 come back as successful answers.
// Only a 401 causes a renewal, and only one, so a second 401 is handed on as it is.
TEST_F(ConnectorCalls, AnswersRetriesAndTheSizeCap)
{
    auto const big = std::to_string(k_max_answer_bytes);
    auto const bigger = std::to_string(k_max_answer_bytes + 1);
    // The answers are served in order, one per request. renewals is the number of token requests
    // the row adds.
    struct Row {
        std::vector<std::string> answers;
        std::string expected_prefix;
        size_t renewals;
    };
    std::string const pdf_b64 = zv::base64_encode("%PDF-1.4\n\xff\xfe");
    std::vector<Row> const rows = {
        { { R"({"body":{"value":[{"id":"1"}]}})" },
            R"({"status":200,"content_type":"application/json; charset=utf-8","retry_after":null,"text":"{\"value\":[{\"id\":\"1\"}]}","body_b64":null})",
            0 },
        { { R"({"status":401})", R"({"body":{"ok":true}})" }, R"({"status":200,)", 1 },
        { { R"({"status":401})", R"({"status":401,"body":{"error":{"code":"InvalidAuthenticationToken"}}})" },
            R"({"status":401,"content_type":"application/json; charset=utf-8","retry_after":null,"text":"{\"error\")", 1 },
        { { R"({"status":429,"headers":{"Retry-After":"120"},"body":{}})" },
            R"({"status":429,"content_type":"application/json; charset=utf-8","retry_after":"120",)", 0 },
        { { R"({"contentType":"application/pdf","base64":")" + pdf_b64 + R"("})" },
            R"({"status":200,"content_type":"application/pdf","retry_after":null,"text":null,"body_b64":")" + pdf_b64 + "\"}", 0 },
    };
    // A line break in a header value would start a second header, so the request is refused before
    // anything is sent.
    EXPECT_EQ(relay(R"({"method":"GET","path":"/me","headers":{"Prefer":"a\r\nAuthorization: Bearer stolen"}})").payload,
        "en-tête refusé : Prefer");
    EXPECT_EQ(api_requests(), 0u);
    for (auto const& row : rows) {
        for (auto const& a : row.answers)
            api.queue("api", a);
        auto before = token_requests();
        auto got = relay(R"({"method":"GET","path":"/me/messages?$top=1"})");
        ASSERT_TRUE(got.ok) << got.payload;
        EXPECT_TRUE(got.payload.starts_with(row.expected_prefix)) << got.payload;
        EXPECT_EQ(token_requests() - before, row.renewals);
    }
    auto seen = api.requests("api").as_array();
    // The version prefix is added to the caller's path, and the query passes through unchanged.
    EXPECT_EQ(seen.back().find("path")->as_string(), "/v1.0/me/messages?$top=1");
    EXPECT_TRUE(seen.back().find("authorization")->as_string().starts_with("Bearer at-"));

    // A chunked reply announces no length up front, so the cap has to hold on the bytes received
    // as well.
    for (bool chunked : { false, true }) {
        std::string mode = chunked ? R"(,"chunked":true)" : "";
        api.queue("api", R"({"contentType":"application/octet-stream","size":)" + big + mode + "}");
        auto fits = relay(R"({"method":"GET","path":"/me/drive/items/1/content"})");
        ASSERT_TRUE(fits.ok) << fits.payload.substr(0, 200);
        // Base64 turns each started group of 3 bytes into 4 characters: 8388608 bytes make 2796203
        // groups, so 11184812 characters.
        EXPECT_EQ(fits.value()["body_b64"].get<std::string>().size(), (k_max_answer_bytes + 2) / 3 * 4);
        api.queue("api", R"({"contentType":"application/octet-stream","size":)" + bigger + mode + "}");
        // One byte over the cap fails the whole call; no truncated body is returned.
        EXPECT_EQ(relay(R"({"method":"GET","path":"/me/drive/items/1/content"})").payload, "réponse trop grande (> 8 Mo)");
    }
}

// A PATCH that carries attendees first causes a GET of the event, and the current guests are
// compared with the new list. A missing guest, or a list that can't be read, stops the change.
TEST_F(ConnectorCalls, AnEventChangeThatDropsAGuestIsRefusedBeforeItIsSent)
{
    auto const event = R"({"body":{"id":"AAMk=1","attendees":[{"emailAddress":{"address":"Ana@x.org"}},{"emailAddress":{"address":"bo@x.org"}}]}})";
    auto const change = [](std::string guests) {
        return R"({"method":"PATCH","path":"/me/events/AAMk=1","json":{"subject":"Point","attendees":[)" + guests + "]}}";
    };
    auto const guest = [](std::string address) { return R"({"emailAddress":{"address":")" + address + R"("}})"; };
    struct Row {
        std::vector<std::string> answers; // the event as read, then the change's own answer
        std::string request;
        std::string expected; // "ok" or the refusal
    };
    std::vector<Row> const rows = {
        { { event }, change(guest("ana@x.org")),
            "corps refusé par le connecteur : « attendees » sans bo@x.org (retrait d'invité jamais relayé)" },
        { { event }, R"({"method":"PATCH","path":"/me/events/AAMk=1","json":{"attendees":null}})",
            "corps refusé par le connecteur : « attendees » sans ana@x.org (retrait d'invité jamais relayé)" },
        { { R"({"status":404,"body":{"error":{"code":"ErrorItemNotFound"}}})" }, change(guest("ana@x.org")),
            "corps refusé par le connecteur : invités actuels illisibles (404), retrait d'invité non vérifiable" },
        // The twins: every guest kept (one added, addresses in any case), and a change that leaves
        // the guests alone, sent without reading the event.
        { { event, R"({"body":{"id":"AAMk=1"}})" }, change(guest(" ANA@x.org") + "," + guest("bo@x.org") + "," + guest("cy@x.org")), "ok" },
        { { R"({"body":{"id":"AAMk=1"}})" }, R"({"method":"PATCH","path":"/me/events/AAMk=1","json":{"subject":"Point"}})", "ok" },
    };
    for (auto const& row : rows) {
        for (auto const& a : row.answers)
            api.queue("api", a);
        auto before = api_requests();
        auto got = relay(row.request);
        EXPECT_EQ(got.ok ? "ok" : got.payload, row.expected) << row.request;
        auto seen = api.requests("api").as_array();
        // One request per queued answer also means that no answer is left over for the next row.
        ASSERT_EQ(seen.size() - before, row.answers.size()) << row.request;
        EXPECT_EQ(seen.back().find("method")->as_string(), got.ok ? "PATCH" : "GET") << "a refused change is never sent";
    }
}

TEST_F(ConnectorCalls, TransportFailureNamesTheProvider)
{
    // Set after the sign-in, so the session is valid and the failure comes from the API request to
    // the replaced address.
    configure_connector_hosts({ api.url(), "http://127.0.0.1:9", api.url(), api.url(), api.url() });
    auto got = relay(R"({"method":"GET","path":"/me"})");
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.payload.starts_with("graph : ")) << got.payload;
    EXPECT_EQ(got.payload.find("at-"), std::string::npos);
}
