#include <core/unix_clock.hpp>

namespace zv {

uint64_t unix_seconds_of(std::chrono::system_clock::time_point at)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

UnixSecondsClock system_unix_seconds()
{
    return [] { return unix_seconds_of(std::chrono::system_clock::now()); };
}

} // namespace zv
