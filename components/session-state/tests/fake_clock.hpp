#pragma once
#include <session_state/clock.hpp>

#include <memory>

namespace zv::session_state::testing {

// A clock that stands still until a test moves it.
struct FakeClock {
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1'741'338'245'000); // 2025-03-07T09:04:05Z

    Clock clock() const
    {
        auto shared = now;
        return Clock { [shared] { return *shared; } };
    }
    void advance(int64_t ms) { *now += ms; }
    void set(int64_t ms) { *now = ms; }
};

} // namespace zv::session_state::testing
