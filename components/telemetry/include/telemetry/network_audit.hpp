#pragma once

namespace zv::telemetry {

// Resolves and records the path of the network-audit journal.
void init_network_audit_path();

} // namespace zv::telemetry
