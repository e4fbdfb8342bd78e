#include <core/random.hpp>

#include <cerrno>
#include <sys/random.h>

namespace zv {

// Fills the buffer from getrandom, going on after a short read or a signal; on false, part of it
// may already be written.
bool fill_random(void* out, size_t size)
{
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        auto n = ::getrandom(at, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace zv
