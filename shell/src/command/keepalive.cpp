#include <shell/command/keepalive.hpp>

namespace zv::shell {

std::atomic<uint64_t>& audio_keepalive_counter()
{
    static std::atomic<uint64_t> counter { 0 };
    return counter;
}

} // namespace zv::shell
