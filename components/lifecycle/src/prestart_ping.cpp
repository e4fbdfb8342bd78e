#include <lifecycle/prestart_ping.hpp>

namespace zv::lifecycle {

// The telemetry client is not built yet: nothing is sent.
void send_prestart_ping(std::string_view) { }

} // namespace zv::lifecycle
