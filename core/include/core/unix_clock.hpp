#pragma once
// Whole Unix seconds for records stamped with a time, with the clock injectable for tests.
#include <chrono>
#include <cstdint>
#include <functional>

namespace zv {

// Seconds since 1970 of `at`; 0 for a moment before 1970.
uint64_t unix_seconds_of(std::chrono::system_clock::time_point at);

// Reads the current Unix time in whole seconds.
using UnixSecondsClock = std::function<uint64_t()>;
// The system clock through unix_seconds_of.
UnixSecondsClock system_unix_seconds();

} // namespace zv
