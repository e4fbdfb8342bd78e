#pragma once
// The page's sign of life for the microphone capture: `audio_capture_keepalive` adds one,
// the capture thread compares it with the value it saw last.
#include <atomic>
#include <cstdint>

namespace zv::shell {

std::atomic<uint64_t>& audio_keepalive_counter();

} // namespace zv::shell
