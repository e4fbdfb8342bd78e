#pragma once
// Arithmetic on stored figures that may hold any i64 a file gives: never overflows.
#include <cstdint>
#include <limits>

namespace zv::session_state {

inline int64_t saturating_add(int64_t a, int64_t b)
{
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

inline int64_t saturating_sub(int64_t a, int64_t b)
{
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

// a - b, or 0 when that is not positive.
inline int64_t positive_difference(int64_t a, int64_t b)
{
    int64_t const d = saturating_sub(a, b);
    return d > 0 ? d : 0;
}

} // namespace zv::session_state
