#include <telemetry/commands.hpp>
#include <telemetry/network_audit_event.hpp>

#include <vector>

namespace zv::telemetry {

void bind_commands(shell::CommandBinder& b)
{
    // The batch is read and checked whole; writing it comes with the network-audit journal.
    b.sync("network_audit_append_batch", [](shell::CommandCall& call) -> Result<void> {
        auto events = TRY(call.arg<std::vector<NetworkAuditEvent>>("events"));
        TRY(validate_network_audit_batch(events));
        return make_error("Command network_audit_append_batch not found");
    });
}

} // namespace zv::telemetry
