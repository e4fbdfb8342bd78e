/*
 * Computes the 64-bit keyed hash SipHash-1-3: one round for each 8-byte block and three to finish.
 */
#include <core/siphash.hpp>

namespace zv {

namespace {

// b must lie between 1 and 63, as a shift by 64 is undefined.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
}

// Puts the first byte lowest whatever the machine's byte order: 01 02 gives 0x0201.
uint64_t load_le(std::string_view bytes, size_t at, size_t count)
{
    uint64_t m = 0;
    for (size_t j = 0; j < count; ++j)
        m |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + j])) << (8 * j);
    return m;
}

} // namespace

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1)
{
    uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    uint64_t v3 = 0x7465646279746573ULL ^ k1;
    size_t const len = bytes.size();
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t m = load_le(bytes, i, 8);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // At most 7 bytes remain, leaving the top byte for the length modulo 256. For 11 bytes, 3
    // remain and the top byte is 11; empty input still gets this block.
    uint64_t b = (static_cast<uint64_t>(len) << 56) | load_le(bytes, i, len - i);
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int r = 0; r < 3; ++r)
        sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace zv
