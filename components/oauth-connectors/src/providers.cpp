/*
 * Describes the two connectors, graph and google: their addresses, scopes, features and permitted
 * write requests. One table built from the configured hosts feeds both the routes and the
 * descriptors, so sign-in and API addresses follow the same configuration.
 * resolve_connector_provider joins the parts: it loads the client settings from config.json,
 * secrets.env and the environment, builds the descriptor with them and adds the data folder. The
 * table is replaced without a lock, so configure_connector_hosts belongs before any concurrent
 * use.
 */
#include <oauth_connectors/providers.hpp>

#include <core/json/codec.hpp>
#include <core/paths.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <credential_store/instances.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zv::oauth_connectors {

namespace {

    // The one table the descriptors and the guard read.
    struct Table {
        ConnectorHosts hosts;
        ConnectorRoute graph;
        ConnectorRoute google;
    };

    // Creating events, uploading and copying files, and the reads that are POSTs. Nothing that
    // moves, cancels, declines, clears or trashes is here; the routes that could replace, share
    // or mail through their own options carry the check that refuses those.
    std::vector<WriteRoute> const k_graph_writes {
        { "POST", "/me/events" },
        { "POST", "/me/calendar/events" },
        { "POST", "/me/calendars/*/events" },
        { "PATCH", "/me/events/*", false, WriteCheck::event_change },
        { "PATCH", "/me/calendar/events/*", false, WriteCheck::event_change },
        { "POST", "/me/findmeetingtimes" },
        { "POST", "/me/calendar/getschedule" },
        { "PUT", "/me/drive/items/*/content", true },
        { "PUT", "/me/drive/items/*/:path/content", true },
        { "PUT", "/me/drive/root/:path/content", true },
        { "POST", "/me/drive/items/*/:path/createuploadsession" },
        { "POST", "/me/drive/root/:path/createuploadsession" },
        { "POST", "/me/drive/items/*/copy", false, WriteCheck::no_replace },
        { "POST", "/me/drive/root/children", false, WriteCheck::no_replace },
        { "POST", "/me/drive/items/*/children", false, WriteCheck::no_replace },
    };

    // Every entry that changes an existing event or file (PATCH or PUT) carries a check, and no
    // DELETE is listed.
    std::vector<WriteRoute> const k_google_writes {
        { "POST", "/calendar/v3/calendars/*/events" },
        { "PATCH", "/calendar/v3/calendars/*/events/*", false, WriteCheck::event_change },
        { "PUT", "/calendar/v3/calendars/*/events/*", false, WriteCheck::event_change },
        { "POST", "/calendar/v3/freebusy" },
        { "POST", "/upload/drive/v3/files", true, WriteCheck::drive_create },
        { "POST", "/drive/v3/files", false, WriteCheck::drive_create },
        { "POST", "/drive/v3/files/*/copy", false, WriteCheck::no_new_parents },
        { "PATCH", "/drive/v3/files/*", false, WriteCheck::drive_rename },
    };

    Table make_table(ConnectorHosts hosts)
    {
        Table t;
        // Graph has its version in the base address, so its write patterns start at "/me".
        // Google's base is the bare host, and its patterns hold the version themselves, as in
        // "/drive/v3/files".
        t.graph = { "graph", hosts.microsoft_graph + "/v1.0",
            { "send", "sendmail", "reply", "replyall", "forward", "createreply", "createreplyall", "createforward",
                "permissions", "invite", "createlink" },
            "$batch", k_graph_writes };
        t.google = { "google", hosts.google_apis, { "gmail", "permissions", "acl" }, "batch", k_google_writes };
        // Moved last, because both base addresses above are built from these hosts.
        t.hosts = std::move(hosts);
        return t;
    }

    Table& table()
    {
        // Built with the default hosts on first use. The write lists are copied from globals at
        // that moment, so static initialisers in other translation units must not call this.
        static Table t = make_table({});
        return t;
    }

    // config.json: `client_id` must be a string when given (null spoils the file); the other two
    // may be null.
    struct ConfigFile {
        // Empty stands for "not given"; ensure_client_registered turns that into an error at
        // sign-in.
        std::string client_id;
        std::optional<std::string> client_secret;
        std::optional<std::string> tenant;
    };

    auto json_record(json::Tag<ConfigFile>)
    {
        using namespace zv::json;
        return record<ConfigFile>("ConfigFile", defaulted("client_id", &ConfigFile::client_id),
            defaulted("client_secret", &ConfigFile::client_secret), defaulted("tenant", &ConfigFile::tenant));
    }

    // Nothing is returned when the file cannot be opened or fails while being read; an empty file
    // gives an empty string. Binary mode keeps "\r", which the line reader removes itself.
    std::optional<std::string> slurp(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (in.bad())
            return std::nullopt;
        return text;
    }

    // A missing or malformed file gives empty settings and no error, since the environment or
    // secrets.env may still supply them.
    ClientConfig read_config_file(std::filesystem::path const& path)
    {
        auto text = slurp(path);
        if (!text)
            return {};
        auto file = json::from_text<ConfigFile>(*text);
        if (!file)
            return {};
        return { std::move(file->client_id), std::move(file->client_secret), std::move(file->tenant) };
    }

    // "graph" and "CLIENT_ID" give "KE_GRAPH_CLIENT_ID". Only the provider is upper-cased; the key
    // must already be.
    std::string env_name(std::string_view provider, std::string_view key)
    {
        return "KE_" + ascii_upper(provider) + "_" + std::string(key);
    }

    // Removes every quote of either kind at both ends, without requiring a matching pair: "'abc"
    // gives "abc".
    std::string_view without_quotes(std::string_view value)
    {
        while (!value.empty() && (value.front() == '"' || value.front() == '\''))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\''))
            value.remove_suffix(1);
        return value;
    }

} // namespace

// The table is overwritten in place: references from graph_route or google_route stay valid but
// then show the new hosts.
void configure_connector_hosts(ConnectorHosts hosts) { table() = make_table(std::move(hosts)); }
ConnectorHosts const& connector_hosts() { return table().hosts; }

ConnectorRoute const& graph_route() { return table().graph; }
ConnectorRoute const& google_route() { return table().google; }

// The pointer leads into the table, is not null on success and is not the caller's to free. Names
// are matched exactly, case included.
Result<ConnectorRoute const*> find_route(std::string_view provider)
{
    if (provider == "graph")
        return &graph_route();
    if (provider == "google")
        return &google_route();
    return make_error("fournisseur inconnu : " + std::string(provider) + " (graph | google)");
}

ProviderDescriptor graph_descriptor(ClientConfig const& config)
{
    auto const& t = table();
    // An absent or empty tenant becomes "common", Microsoft's endpoint for accounts of any
    // directory. With tenant "t1" the sign-in path is "/t1/oauth2/v2.0/authorize".
    std::string tenant = config.tenant && !config.tenant->empty() ? *config.tenant : "common";
    std::string authority = t.hosts.microsoft_login + "/" + tenant + "/oauth2/v2.0";
    // offline_access is what asks for a refresh token, and User.Read covers the "/me" request of
    // lookup_account. The "localhost" redirect makes connector_login hold both loopback addresses.
    return {
        .id = "graph",
        .authorization_endpoint = authority + "/authorize",
        .token_endpoint = authority + "/token",
        .api_base = t.graph.api_base,
        .base_scopes = { "offline_access", "User.Read" },
        .features = { { "mail", "Mail.ReadWrite", "Mail.Read" }, { "calendar", "Calendars.ReadWrite", "Calendars.Read" },
            { "files", "Files.ReadWrite", "Files.Read" } },
        .extra_auth_params = {},
        .account_paths = { "mail", "userPrincipalName" },
        .redirect_host = "localhost",
        .identity_path = "/me?$select=userPrincipalName,mail",
        .route = t.graph,
    };
}

ProviderDescriptor google_descriptor()
{
    auto const& t = table();
    // Scope names are addresses on the configured API host: "drive.file" becomes that host
    // followed by "/auth/drive.file".
    auto scope = [&](std::string_view name) { return t.hosts.google_apis + "/auth/" + std::string(name); };
    // Offline access with forced consent makes Google issue a refresh token on repeated sign-ins
    // too. The drive feature has the same scope in both modes, so read_only does not change it.
    return {
        .id = "google",
        .authorization_endpoint = t.hosts.google_accounts + "/o/oauth2/v2/auth",
        .token_endpoint = t.hosts.google_oauth + "/token",
        .api_base = t.google.api_base,
        .base_scopes = {},
        .features = { { "calendar", scope("calendar.events"), scope("calendar.events.readonly") },
            { "drive", scope("drive.file"), scope("drive.file") } },
        .extra_auth_params = { { "access_type", "offline" }, { "prompt", "consent" } },
        .account_paths = { "user.emailAddress" },
        .redirect_host = "127.0.0.1",
        .identity_path = "/drive/v3/about?fields=user(emailAddress)",
        .route = t.google,
    };
}

Result<ProviderDescriptor> provider_descriptor(std::string_view provider, ClientConfig const& config)
{
    if (provider == "google")
        return google_descriptor();
    if (provider == "graph")
        return graph_descriptor(config);
    return make_error("fournisseur inconnu : " + std::string(provider) + " (graph | google)");
}

// The environment is asked first, then the first matching line of `secrets`. No result leaves the
// value from config.json in place.
std::optional<std::string> lookup_client_setting(std::string_view provider, std::string_view secrets, std::string_view key)
{
    auto name = env_name(provider, key);
    if (char const* value = std::getenv(name.c_str()); value && is_valid_utf8(value)) {
        // A variable that is set but empty ends the search, so secrets.env is not consulted. One
        // that is not UTF-8 is passed over and the file is searched.
        if (*value == '\0')
            return std::nullopt;
        return std::string(value);
    }
    while (!secrets.empty()) {
        auto end = secrets.find('\n');
        auto line = secrets.substr(0, end);
        // Each round consumes one line, including a last one without a line break, so the loop
        // always ends.
        secrets.remove_prefix(end == std::string_view::npos ? secrets.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = trim_ascii(line);
        // The shell form is accepted: the line export KE_GOOGLE_CLIENT_ID="abc" gives abc.
        if (line.starts_with("export "))
            line.remove_prefix(7);
        auto eq = line.find('=');
        if (eq == std::string_view::npos || trim_ascii(line.substr(0, eq)) != name)
            continue;
        auto value = without_quotes(trim_ascii(line.substr(eq + 1)));
        // The first line with the name decides even when its value is empty; later lines with the
        // same name are not read.
        if (value.empty())
            return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

ClientConfig load_client_config(std::string_view provider)
{
    // The name becomes a folder below, so only the two known ones go further. The error for others
    // comes from provider_descriptor.
    if (provider != "graph" && provider != "google")
        return {};
    auto dot = find_home_dir().value_or(std::filesystem::path {}) / ".kelvra";
    auto config = read_config_file(dot / std::string(provider) / "config.json");
    auto secrets = slurp(dot / "secrets.env").value_or("");
    // One invalid byte discards the whole file, not just its line.
    if (!is_valid_utf8(secrets))
        secrets.clear();
    // Each setting is overridden separately, so the id may come from the environment while the
    // secret comes from config.json.
    if (auto v = lookup_client_setting(provider, secrets, "CLIENT_ID"))
        config.client_id = std::move(*v);
    if (auto v = lookup_client_setting(provider, secrets, "CLIENT_SECRET"))
        config.client_secret = std::move(*v);
    if (auto v = lookup_client_setting(provider, secrets, "TENANT"))
        config.tenant = std::move(*v);
    return config;
}

Result<std::string> compose_scopes(ProviderDescriptor const& provider, std::vector<std::string> const& features, bool read_only)
{
    auto has = [](auto const& list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // Checked before anything is composed, so that a misspelt feature is an error and not a
    // sign-in with fewer rights than asked for.
    for (auto const& name : features) {
        bool known = std::any_of(provider.features.begin(), provider.features.end(),
            [&](ConnectorFeature const& f) { return f.name == name; });
        if (!known)
            return make_error("fonction inconnue pour " + provider.id + " : " + name);
    }
    std::vector<std::string> scopes = provider.base_scopes;
    // Walks the provider's list, not the caller's: the order of the scopes is fixed and a feature
    // named twice counts once. An empty request selects every feature.
    for (auto const& feature : provider.features) {
        if (!features.empty() && !has(features, feature.name))
            continue;
        // For graph with "mail" and read_only, the result is "offline_access User.Read Mail.Read".
        auto const& scope = read_only ? feature.read_only_scope : feature.read_write_scope;
        if (!has(scopes, scope))
            scopes.push_back(scope);
    }
    std::string out;
    for (auto const& s : scopes) {
        if (!out.empty())
            out += ' ';
        out += s;
    }
    return out;
}

Result<ConnectorProvider> resolve_connector_provider(std::string_view identifier, std::string_view provider)
{
    // Loaded before the descriptor, which needs the tenant for graph. An unknown provider gives
    // empty settings here and fails on the next step.
    auto client = load_client_config(provider);
    auto descriptor = TRY(provider_descriptor(provider, client));
    auto base = app_data_dir(identifier);
    if (!base)
        return make_error("app_data_dir : " + base.error().message);
    return ConnectorProvider { std::move(descriptor), std::move(client), *base / "connectors", std::string(identifier) };
}

} // namespace zv::oauth_connectors
