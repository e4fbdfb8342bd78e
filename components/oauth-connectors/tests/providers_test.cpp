// The client configuration from its three sources, the descriptors and the scopes of a login.
#include <oauth_connectors/providers.hpp>

#include <gtest/gtest.h>

#include "standin_home.hpp"

#include <cstdlib>

using namespace zv::oauth_connectors;
using zv::timing::testing::TempHome;

namespace {

// Clears the six graph and google variables both before and after a row. Values exported in the
// developer's shell can't leak in, and values set by one row can't reach the next, even when an
// expectation fails.
struct CleanEnvironment {
    CleanEnvironment() { zv::oauth_connectors::testing::clear_client_variables(); }
    ~CleanEnvironment() { zv::oauth_connectors::testing::clear_client_variables(); }
};

std::string show(ClientConfig const& c)
{
    return c.client_id + "|" + c.client_secret.value_or("<none>") + "|" + c.tenant.value_or("<none>");
}

} // namespace

// Precedence is settled per key, not per source: the environment first, then secrets.env, then
// config.json. In the row "each key from its own source" the tenant comes from the environment,
// the secret "s" from secrets.env although config.json has "j", and the id from config.json. An
// empty variable is the special case: it gives no value itself, yet secrets.env is skipped for
// that key and config.json answers.
TEST(ConnectorClientConfig, SourcesInTheirOrderOfPrecedence)
{
    struct Row {
        char const* what;
        std::string provider;
        std::vector<std::pair<char const*, char const*>> environment;
        std::optional<std::string> secrets_env;
        // Here {} means the file is not written at all, while "" writes an empty one. The two are
        // separate cases that both end with nothing configured.
        std::optional<std::string> config_json;
        std::string expected; // client_id|secret|tenant
    };
    // In secrets.env these three bytes become part of the first name, so that line matches no key
    // while the second line still gives "t2". In config.json they make the whole document
    // unreadable.
    std::string const bom = "\xEF\xBB\xBF";
    // A config.json that can't be read in full gives nothing, not the members that were fine: a
    // numeric secret also loses the valid id beside it. A null client_id discards the tenant too,
    // whereas a missing client_id keeps it. An array is read by position as id, secret, tenant,
    // and a fourth element refuses it. In secrets.env a value made only of quotes strips down to
    // empty and falls through to config.json, hence "contoso".
    std::vector<Row> const rows = {
        { "nothing anywhere", "graph", {}, {}, {}, "|<none>|<none>" },
        { "variable over both files", "google", { { "KE_GOOGLE_CLIENT_ID", "from-env" } },
            "KE_GOOGLE_CLIENT_ID=from-secrets\n", R"({"client_id":"from-json"})", "from-env|<none>|<none>" },
        { "empty variable keeps config.json, secrets.env unread", "graph", { { "KE_GRAPH_CLIENT_SECRET", "" } },
            "KE_GRAPH_CLIENT_SECRET=from-secrets\n", R"({"client_id":"id","client_secret":"json-secret"})",
            "id|json-secret|<none>" },
        { "export, spaces, quotes; first line wins", "graph", {},
            "  export KE_GRAPH_CLIENT_ID =  \"abc-123\"  \r\nKE_GRAPH_CLIENT_ID=later\n", {}, "abc-123|<none>|<none>" },
        { "quotes only give nothing", "graph", {}, "KE_GRAPH_TENANT='\"\"'\n", R"({"tenant":"contoso"})",
            "|<none>|contoso" },
        { "names are case-sensitive", "google", {}, "ke_google_client_id=x\nKE_Google_CLIENT_ID=y\n", {},
            "|<none>|<none>" },
        { "a line without = is skipped", "google", {}, "KE_GOOGLE_CLIENT_ID\nKE_GOOGLE_CLIENT_ID=z\n", {},
            "z|<none>|<none>" },
        { "a byte-order mark spoils the first line only", "graph", {},
            bom + "KE_GRAPH_CLIENT_ID=first\nKE_GRAPH_TENANT=t2\n", {}, "|<none>|t2" },
        { "null client_id: the file is absent", "graph", {}, {}, R"({"client_id":null,"tenant":"t"})",
            "|<none>|<none>" },
        { "unknown member ignored", "graph", {}, {}, R"({"client_id":"id","other":{"a":[1]}})", "id|<none>|<none>" },
        { "no client_id, a tenant", "graph", {}, {}, R"({"tenant":"t"})", "|<none>|t" },
        { "null secret is unset", "graph", {}, {}, R"({"client_id":"id","client_secret":null})", "id|<none>|<none>" },
        { "blank lines after the object", "graph", {}, {}, "{\"client_id\":\"id\"}\n\n \t\r\n", "id|<none>|<none>" },
        { "a second object", "graph", {}, {}, R"({"client_id":"id"}{})", "|<none>|<none>" },
        { "a trailing comma", "graph", {}, {}, R"({"client_id":"id"},)", "|<none>|<none>" },
        { "empty file", "graph", {}, {}, "", "|<none>|<none>" },
        { "member twice", "graph", {}, {}, R"({"client_id":"a","client_id":"b"})", "|<none>|<none>" },
        { "client_id a number", "graph", {}, {}, R"({"client_id":5})", "|<none>|<none>" },
        { "secret a number", "graph", {}, {}, R"({"client_id":"id","client_secret":5})", "|<none>|<none>" },
        { "array of one", "google", {}, {}, R"(["only-id"])", "only-id|<none>|<none>" },
        { "array of three", "graph", {}, {}, R"(["id","s",null])", "id|s|<none>" },
        { "array of four", "graph", {}, {}, R"(["id","s","t","x"])", "|<none>|<none>" },
        { "a number", "graph", {}, {}, "5", "|<none>|<none>" },
        { "a byte-order mark before the object", "graph", {}, {}, bom + R"({"client_id":"id"})", "|<none>|<none>" },
        { "each key from its own source", "graph", { { "KE_GRAPH_TENANT", "env-tenant" } }, "KE_GRAPH_CLIENT_SECRET=s\n",
            R"({"client_id":"id","client_secret":"j","tenant":"j"})", "id|s|env-tenant" },
        { "another provider's names are not read", "google", { { "KE_GRAPH_CLIENT_ID", "g" } },
            "KE_GRAPH_CLIENT_ID=g\n", {}, "|<none>|<none>" },
    };
    for (auto const& row : rows) {
        TempHome home;
        // Must stand before the setenv loop, because its constructor clears the very names the row
        // is about to set.
        CleanEnvironment env;
        for (auto const& [name, value] : row.environment)
            ::setenv(name, value, 1);
        if (row.secrets_env)
            home.put(home.dot() / "secrets.env", *row.secrets_env);
        if (row.config_json)
            home.put(home.dot() / row.provider / "config.json", *row.config_json);
        // The row's description is streamed so that a failure in this loop tells which case broke.
        EXPECT_EQ(show(load_client_config(row.provider)), row.expected) << row.what;
    }
}

// Both a variable and a config.json are planted under the names that "outlook" would have if they
// were built from the provider's name. An empty result therefore shows that the provider is
// checked against the known ones, not that there was nothing to find.
TEST(ConnectorClientConfig, UnknownProviderReadsNothing)
{
    TempHome home;
    CleanEnvironment env;
    ::setenv("KE_OUTLOOK_CLIENT_ID", "x", 1);
    home.put(home.dot() / "outlook" / "config.json", R"({"client_id":"x"})");
    // An EXPECT and not an ASSERT: the test must go on to unset KE_OUTLOOK_CLIENT_ID, which
    // CleanEnvironment does not cover.
    EXPECT_EQ(show(load_client_config("outlook")), "|<none>|<none>");
    ::unsetenv("KE_OUTLOOK_CLIENT_ID");
}

TEST(ConnectorDescriptors, EndpointsAndTheGuardReadOneTable)
{
    // With no tenant configured the address uses "common". A tenant replaces just that path
    // segment, and an empty one counts as none, as the two calls further down check.
    auto graph = graph_descriptor({});
    EXPECT_EQ(graph.authorization_endpoint, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
    EXPECT_EQ(graph.token_endpoint, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    EXPECT_EQ(graph.api_base, "https://graph.microsoft.com/v1.0");
    EXPECT_EQ(graph.redirect_host, "localhost");
    EXPECT_EQ(graph.identity_path, "/me?$select=userPrincipalName,mail");
    EXPECT_TRUE(graph.extra_auth_params.empty());
    EXPECT_EQ(graph_descriptor({ "id", std::nullopt, "contoso.onmicrosoft.com" }).token_endpoint,
        "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    EXPECT_EQ(graph_descriptor({ "id", std::nullopt, "" }).token_endpoint,
        "https://login.microsoftonline.com/common/oauth2/v2.0/token");

    auto google = google_descriptor();
    EXPECT_EQ(google.authorization_endpoint, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(google.token_endpoint, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(google.api_base, "https://www.googleapis.com");
    EXPECT_EQ(google.redirect_host, "127.0.0.1");
    EXPECT_EQ(google.account_paths, std::vector<std::string> { "user.emailAddress" });
    // Vectors compare in order, so this fixes the order of the parameters too. Google issues a
    // refresh token only for offline access, and asking for consent again makes it do so on
    // repeated sign-ins.
    std::vector<std::pair<std::string, std::string>> extra { { "access_type", "offline" }, { "prompt", "consent" } };
    EXPECT_EQ(google.extra_auth_params, extra);

    // Provider names match exactly, including case, and the message quotes the name as it was
    // given.
    EXPECT_EQ(provider_descriptor("Graph", {}).error().message, "fournisseur inconnu : Graph (graph | google)");
    EXPECT_EQ(provider_descriptor("outlook", {}).error().message, "fournisseur inconnu : outlook (graph | google)");

    // The hosts are settings: descriptors and guard follow them together.
    ConnectorHosts stand_in { "http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9",
        "http://127.0.0.1:9" };
    // The hosts are shared by the whole process, so this changes what every later descriptor and
    // route call returns, for both providers.
    configure_connector_hosts(stand_in);
    EXPECT_EQ(graph_descriptor({}).api_base, "http://127.0.0.1:9/v1.0");
    EXPECT_EQ(graph_route().api_base, "http://127.0.0.1:9/v1.0");
    EXPECT_EQ(google_route().api_base, google_descriptor().api_base);
    EXPECT_EQ(graph_descriptor({}).route.refused_pieces, graph_route().refused_pieces);
    configure_connector_hosts({});
    EXPECT_EQ(graph_route().api_base, "https://graph.microsoft.com/v1.0");
}

// No features means all of the provider's. Scopes follow the provider's own order, not the
// request's: { "files", "mail" } gives Mail.Read before Files.Read. Read-only narrows a scope
// where a narrower one exists in the table; Google's drive.file stays the same either way. One
// unknown feature refuses the whole request, and the comparison is case-sensitive.
TEST(ConnectorDescriptors, ComposeScopes)
{
    struct Row {
        std::string provider;
        std::vector<std::string> features;
        bool read_only;
        std::string expected;
    };
    std::string const g = "https://www.googleapis.com/auth/";
    std::vector<Row> const rows = {
        { "graph", {}, false, "offline_access User.Read Mail.ReadWrite Calendars.ReadWrite Files.ReadWrite" },
        { "graph", {}, true, "offline_access User.Read Mail.Read Calendars.Read Files.Read" },
        { "graph", { "files", "mail" }, true, "offline_access User.Read Mail.Read Files.Read" },
        { "google", {}, false, g + "calendar.events " + g + "drive.file" },
        { "google", {}, true, g + "calendar.events.readonly " + g + "drive.file" },
        { "google", { "drive" }, true, g + "drive.file" },
        { "google", { "mail" }, true, "fonction inconnue pour google : mail" },
        { "graph", { "mail", "Calendar" }, true, "fonction inconnue pour graph : Calendar" },
    };
    for (auto const& row : rows) {
        auto descriptor = provider_descriptor(row.provider, {}).value();
        auto scopes = compose_scopes(descriptor, row.features, row.read_only);
        // The expected column holds either the scopes or the error message, so one comparison
        // serves both outcomes.
        EXPECT_EQ(scopes ? *scopes : scopes.error().message, row.expected) << row.provider;
    }
}
