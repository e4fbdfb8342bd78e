#pragma once
// Bytes from the kernel's random source, for keys, nonces and tokens.
#include <cstddef>

namespace zv {

// Fills `size` bytes at `out`; false when the source cannot give them.
bool fill_random(void* out, size_t size);

} // namespace zv
