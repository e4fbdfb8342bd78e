#pragma once
// What is fixed about each connector provider (endpoints, scopes, identity lookup, the guard's
// route), the OAuth client the user registered for it, and the provider resolved for one call.
#include <oauth_connectors/call_request.hpp>

#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::oauth_connectors {

// The providers' hosts (origins, no trailing slash). Set once at start; tests point them at the
// stand-in.
struct ConnectorHosts {
    std::string microsoft_login { "https://login.microsoftonline.com" };
    std::string microsoft_graph { "https://graph.microsoft.com" };
    std::string google_accounts { "https://accounts.google.com" };
    std::string google_oauth { "https://oauth2.googleapis.com" };
    // Also the prefix of every Google scope.
    std::string google_apis { "https://www.googleapis.com" };
};

void configure_connector_hosts(ConnectorHosts hosts);
ConnectorHosts const& connector_hosts();

struct ClientConfig {
    std::string client_id; // empty: not configured
    std::optional<std::string> client_secret; // never logged, never in a message, never replied
    std::optional<std::string> tenant; // graph only
};

struct ConnectorFeature {
    std::string name;
    std::string read_write_scope;
    std::string read_only_scope;
};

struct ProviderDescriptor {
    std::string id;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string api_base;
    std::vector<std::string> base_scopes;
    std::vector<ConnectorFeature> features;
    std::vector<std::pair<std::string, std::string>> extra_auth_params;
    std::vector<std::string> account_paths;
    std::string redirect_host;
    std::string identity_path;
    ConnectorRoute route; // its `api_base` is the one above
};

ProviderDescriptor graph_descriptor(ClientConfig const& config);
ProviderDescriptor google_descriptor();
// "fournisseur inconnu : {} (graph | google)" for anything but exactly "graph" or "google".
Result<ProviderDescriptor> provider_descriptor(std::string_view provider, ClientConfig const& config);

// `key` is CLIENT_ID, CLIENT_SECRET or TENANT; the environment first, then `secrets` (the text
// of ~/.kelvra/secrets.env).
std::optional<std::string> lookup_client_setting(std::string_view provider, std::string_view secrets, std::string_view key);
// The environment, ~/.kelvra/secrets.env, then ~/.kelvra/<provider>/config.json. Never fails.
ClientConfig load_client_config(std::string_view provider);

// The base scopes, then each feature's scope (every feature when none is asked), without repeats,
// joined by spaces; "fonction inconnue pour {} : {}" for a feature the provider lacks.
Result<std::string> compose_scopes(ProviderDescriptor const& provider, std::vector<std::string> const& features, bool read_only);

struct ConnectorProvider {
    ProviderDescriptor descriptor;
    ClientConfig client;
    std::filesystem::path folder; // the connector store's folder
    std::string identifier; // the application's, naming that folder
};

// Configuration, descriptor, then the store's folder ("app_data_dir : {}").
Result<ConnectorProvider> resolve_connector_provider(std::string_view identifier, std::string_view provider);

} // namespace zv::oauth_connectors
