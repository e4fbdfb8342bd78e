#pragma once
// Waiting for a state a test cannot be told of: poll it, with a bound generous enough for a busy
// machine. Never a speed assertion: only a failure pays the bound.
//
//   ASSERT_TRUE(zv::test::eventually([&] { return fs::exists(marker); }, 120s));
#include <chrono>
#include <thread>

namespace zv::test {

template<typename F> bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

} // namespace zv::test
