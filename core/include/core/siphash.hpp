#pragma once
// SipHash-1-3: the short keyed hash behind run ids, login fingerprints and window ids.
#include <cstdint>
#include <string_view>

namespace zv {

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

} // namespace zv
