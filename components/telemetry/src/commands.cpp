/*
 * Connects the page's command names to the network-audit journal and the stream diagnostics. Each
 * handler takes its argument or the journal path, stops at the first error through `TRY`, and
 * passes the work on.
 */
#include <telemetry/commands.hpp>
#include <telemetry/network_audit.hpp>
#include <telemetry/sse_diag.hpp>

#include <core/json/codec.hpp>
#include <core/json/writer.hpp>

#include <vector>

namespace zv::telemetry {

namespace {

// Goes through text to turn the core JSON value into the `nlohmann` type that the diagnostics
// functions take. A parse exception becomes an ordinary error result.
Result<nlohmann::json> entry_of(shell::CommandCall& call)
{
    auto entry = TRY(call.arg<json::Value>("entry"));
    try {
        return nlohmann::json::parse(json::write(entry));
    } catch (nlohmann::json::exception const& e) {
        return make_error(std::string("serialize: ") + e.what());
    }
}

} // namespace

void bind_commands(shell::CommandBinder& b, std::function<std::string()> app_version)
{
    b.sync("network_audit_append_batch", [](shell::CommandCall& call) -> Result<void> {
        auto events = TRY(call.arg<std::vector<NetworkAuditEvent>>("events"));
        auto& app = call.app();
        // The path is handed over as a function, so it is resolved, and its folder created, only
        // after the batch has been accepted.
        return append_network_audit_batch(events, [&] { return resolve_network_audit_path(app); });
    });
    b.sync("network_audit_snapshot", [](shell::CommandCall& call) -> Result<NetworkAuditSnapshot> {
        return network_audit_snapshot(TRY(resolve_network_audit_path(call.app())));
    });
    b.sync("network_audit_export", [](shell::CommandCall& call) -> Result<std::string> {
        return export_network_audit(TRY(resolve_network_audit_path(call.app())));
    });
    b.sync("network_audit_purge", [](shell::CommandCall& call) -> Result<void> {
        return purge_network_audit(TRY(resolve_network_audit_path(call.app())));
    });
    // The handler keeps its own copy of `app_version` and calls it for each entry.
    b.sync("append_sse_diag", [app_version](shell::CommandCall& call) -> Result<void> {
        return append_sse_diag(TRY(entry_of(call)), app_version());
    });
    b.sync("set_sse_diag_last", [app_version](shell::CommandCall& call) -> Result<void> {
        return set_sse_diag_last(TRY(entry_of(call)), app_version());
    });
}

} // namespace zv::telemetry
