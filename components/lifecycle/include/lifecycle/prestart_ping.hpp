#pragma once
#include <string_view>

namespace zv::lifecycle {

// Sends the pre-start lifecycle ping from a thread of its own; returns at once.
void send_prestart_ping(std::string_view version);

} // namespace zv::lifecycle
