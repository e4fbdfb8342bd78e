#include <oauth_connectors/call_request.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::oauth_connectors;

namespace {

std::string refusal(ConnectorRoute const& route, std::string method, std::string path)
{
    auto r = check_connector_route(route, method, path);
    return r ? "ok" : r.error().message;
}

std::string graph_path_refused(std::string const& path)
{
    return "chemin refusé (relatif à https://graph.microsoft.com/v1.0 seulement) : " + path;
}

} // namespace

TEST(ConnectorRouteGuard, RefusesEverythingThatLeavesTheApiOrSendsSharesOrDeletes)
{
    struct Row {
        ConnectorRoute const& route;
        std::string method;
        std::string path;
        std::string expected;
    };
    auto const& g = graph_route();
    auto const& o = google_route();
    std::string const google_base = "chemin refusé (relatif à https://www.googleapis.com seulement) : ";
    std::vector<Row> rows {
        { g, "get", "/me/messages", "ok" },
        { g, "GET", "/me/messages?$search=reply", "ok" },
        { g, "PATCH", "/me/events/1", "ok" },
        { g, "GET", "me/messages", graph_path_refused("me/messages") },
        { g, "GET", "", graph_path_refused("") },
        { g, "GET", "/me/../users", graph_path_refused("/me/../users") },
        { g, "GET", "/me?x=..", graph_path_refused("/me?x=..") },
        { g, "GET", "/https://evil.example", graph_path_refused("/https://evil.example") },
        { g, "GET", "/me#frag", graph_path_refused("/me#frag") },
        { g, "GET", "//evil.example/x", graph_path_refused("//evil.example/x") },
        // the path is also judged once its escapes are decoded
        { g, "GET", "/me/%2e%2e/users", graph_path_refused("/me/%2e%2e/users") },
        { g, "GET", "/me%5cusers", graph_path_refused("/me%5cusers") },
        { g, "GET", "/%2Fevil.example", graph_path_refused("/%2Fevil.example") },
        { g, "GET", "/me%0a", graph_path_refused("/me%0a") },
        { g, "GET", "/me/%zz", graph_path_refused("/me/%zz") },
        { g, "GET", "/me/%4", graph_path_refused("/me/%4") },
        { g, "GET", "/me/messages/1/%73end", graph_path_refused("/me/messages/1/%73end") },
        { g, "GET", "/me/messages/1/sen%64Mail", graph_path_refused("/me/messages/1/sen%64Mail") },
        { g, "GET", "/me/messages?q=%zz", "ok" }, // the query stays uninspected
        { g, "DELETE", "/me/messages/1", "méthode refusée : DELETE (suppression jamais relayée)" },
        { g, "delete", "/me/messages/1", "méthode refusée : DELETE (suppression jamais relayée)" },
        { g, "HEAD", "/me", "méthode refusée : HEAD (suppression jamais relayée)" },
        { g, "POST", "/me/sendMail", "route refusée par le connecteur : sendmail (envoi, partage ou droits)" },
        { g, "POST", "/me/messages/1/createReply", "route refusée par le connecteur : createreply (envoi, partage ou droits)" },
        { g, "POST", "/drives/1/items/2:/permissions", "route refusée par le connecteur : permissions (envoi, partage ou droits)" },
        { g, "POST", "/$batch", "route refusée par le connecteur : $batch (envoi, partage ou droits)" },
        { g, "POST", "/me/messages/1/microsoft.graph.send", "route refusée par le connecteur : send (envoi, partage ou droits)" },
        { g, "POST", "/me/messages/1/microsoft.graph.createReply", "route refusée par le connecteur : createreply (envoi, partage ou droits)" },
        { g, "GET", "/me/messages/1/microsoft.graph.delta", "ok" },
        { g, "GET", "/users/sender", "ok" }, // a piece matches only as a whole
        { g, "GET", "/calendars/acl", "ok" },
        { o, "GET", "/calendar/v3/calendars/primary/acl", "route refusée par le connecteur : acl (envoi, partage ou droits)" },
        { o, "GET", "/gmail/v1/users/me/messages", "route refusée par le connecteur : gmail (envoi, partage ou droits)" },
        { o, "POST", "/batch/drive/v3", "route refusée par le connecteur : batch (envoi, partage ou droits)" },
        { o, "GET", "/drive/v3/files/x/%70ermissions", google_base + "/drive/v3/files/x/%70ermissions" },
        { o, "GET", "/drive/v3/files", "ok" },
        { o, "GET", "/$batch", "ok" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(refusal(row.route, row.method, row.path), row.expected) << row.method << " " << row.path;
}

TEST(ConnectorRouteGuard, UnknownProviderIsRefusedByName)
{
    EXPECT_EQ(find_route("graph").value()->id, "graph");
    EXPECT_EQ(find_route("google").value()->id, "google");
    EXPECT_EQ(find_route("Graph").error().message, "fournisseur inconnu : Graph (graph | google)");
}

TEST(ConnectorRequest, AllowedHeadersInAnyCaseAndTheBodyChoice)
{
    auto read = [](std::string text) { return json::from_text<CallRequest>(text).value(); };

    auto get = build_connector_request(graph_route(),
        read(R"({"method":"get","path":"/me/calendarView?a=1","headers":{"Prefer":"outlook.timezone=\"UTC\"","consistencylevel":"eventual","ACCEPT":"application/json"}})"));
    ASSERT_TRUE(get) << get.error().message;
    EXPECT_EQ(get->method, "GET");
    EXPECT_EQ(get->url, "https://graph.microsoft.com/v1.0/me/calendarView?a=1");
    std::vector<std::pair<std::string, std::string>> headers { { "ACCEPT", "application/json" },
        { "Prefer", "outlook.timezone=\"UTC\"" }, { "consistencylevel", "eventual" } };
    EXPECT_EQ(get->headers, headers);
    EXPECT_FALSE(get->body);

    auto auth = build_connector_request(graph_route(), read(R"({"method":"GET","path":"/me","headers":{"Authorization":"Bearer x"}})"));
    EXPECT_EQ(auth.error().message, "en-tête refusé : Authorization");
    // A line break in an allowed header would add a header of its own.
    for (auto const* value : { R"(a\r\nAuthorization: Bearer x)", R"(a\nX: y)", R"(a\u0000)" }) {
        auto smuggled = build_connector_request(graph_route(), read(std::string(R"({"method":"GET","path":"/me","headers":{"Prefer":")") + value + R"("}})"));
        ASSERT_FALSE(smuggled) << value;
        EXPECT_EQ(smuggled.error().message, "en-tête refusé : Prefer");
    }

    // The guard comes before the headers.
    auto both = build_connector_request(graph_route(), read(R"({"method":"DELETE","path":"/me","headers":{"Authorization":"x"}})"));
    EXPECT_EQ(both.error().message, "méthode refusée : DELETE (suppression jamais relayée)");

    auto json_wins = build_connector_request(graph_route(), read(R"({"method":"POST","path":"/me/events","json":{"b":1,"a":[true]},"body_b64":"not base64!"})"));
    ASSERT_TRUE(json_wins) << json_wins.error().message;
    EXPECT_EQ(*json_wins->body, R"({"a":[true],"b":1})");
    EXPECT_EQ(json_wins->headers.back(), std::make_pair(std::string("Content-Type"), std::string("application/json")));

    auto typed = build_connector_request(graph_route(), read(R"({"method":"PUT","path":"/me/x","headers":{"Content-Type":"text/plain"},"json":"s"})"));
    EXPECT_EQ(typed->headers.size(), 1u);
    EXPECT_EQ(*typed->body, "\"s\"");

    auto raw = build_connector_request(google_route(), read(R"({"method":"PUT","path":"/upload","json":null,"body_b64":"AAEC"})"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw->body, std::string("\0\1\2", 3));

    auto bad = build_connector_request(google_route(), read(R"({"method":"PUT","path":"/upload","body_b64":"AAE"})"));
    EXPECT_EQ(bad.error().message.rfind("corps base64 invalide : ", 0), 0u) << bad.error().message;

    auto none = build_connector_request(google_route(), read(R"(["GET","/drive/v3/files"])"));
    EXPECT_FALSE(none->body);
    EXPECT_TRUE(none->headers.empty());
}
