#include <oauth_connectors/call_request.hpp>
#include <oauth_connectors/commands.hpp>

#include <string>

namespace zv::oauth_connectors {

void bind_commands(shell::CommandBinder& b)
{
    // Only the arguments are read for now: the relay itself comes with the account sessions,
    // and until then the page keeps its fallback for a command without body.
    b.async("connector_call", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::string>("provider"));
        TRY(call.arg<CallRequest>("request"));
        return make_error("Command connector_call not found");
    });
}

} // namespace zv::oauth_connectors
