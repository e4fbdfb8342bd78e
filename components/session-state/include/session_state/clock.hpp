#pragma once
// The wall clock of the store, replaceable so that timing rules can be tested without sleeping.
#include <cstdint>
#include <functional>
#include <string>

namespace zv::session_state {

// Milliseconds since the Unix epoch as UTC text with whole seconds, e.g. 2025-03-07T09:04:05Z;
// a moment before the epoch gives 1970-01-01T00:00:00Z.
std::string moment_text(int64_t unix_ms);

struct Clock {
    // Milliseconds since the Unix epoch, 0 before it.
    std::function<int64_t()> now_ms;

    std::string now_text() const { return moment_text(now_ms()); }

    static Clock system();
};

} // namespace zv::session_state
