#include <oauth_connectors/call.hpp>
#include <oauth_connectors/call_request.hpp>
#include <oauth_connectors/commands.hpp>
#include <oauth_connectors/login.hpp>
#include <oauth_connectors/session_store.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zv::oauth_connectors {

void bind_commands(shell::CommandBinder& b)
{
    // The token renewal and the provider's answer are waited for in one blocking job.
    b.blocking("connector_call", [](shell::CommandCall& call) -> Result<ConnectorCallResponse> {
        auto provider = TRY(call.arg<std::string>("provider"));
        auto request = TRY(call.arg<CallRequest>("request"));
        return connector_call(provider, request);
    });
    // Neither makes a request: the local session is read or removed, nothing is revoked.
    b.sync("connector_status", [](shell::CommandCall& call) -> Result<ConnectorStatus> {
        auto provider = TRY(resolve_connector_provider(connector_settings().identifier, TRY(call.arg<std::string>("provider"))));
        return connector_status_of(provider);
    });
    b.sync("connector_logout", [](shell::CommandCall& call) -> Result<ConnectorStatus> {
        auto provider = TRY(resolve_connector_provider(connector_settings().identifier, TRY(call.arg<std::string>("provider"))));
        TRY(delete_session(provider));
        return connector_status_of(provider);
    });
    // Waits on the browser for up to five minutes: one blocking job, no runtime worker held.
    b.blocking("connector_login", "retour OAuth : {}", [](shell::CommandCall& call) -> Result<ConnectorStatus> {
        auto provider = TRY(call.arg<std::string>("provider"));
        auto features = TRY(call.arg<std::optional<std::vector<std::string>>>("features"));
        auto read_only = TRY(call.arg<std::optional<bool>>("readOnly"));
        return connector_login(provider, features.value_or(std::vector<std::string> {}), read_only.value_or(true));
    });
}

} // namespace zv::oauth_connectors
