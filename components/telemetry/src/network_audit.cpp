#include <telemetry/network_audit.hpp>

namespace zv::telemetry {

// The network-audit journal is not built yet.
void init_network_audit_path() { }

} // namespace zv::telemetry
