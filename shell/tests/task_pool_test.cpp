#include <shell/task_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using zv::shell::TaskPool;
using namespace std::chrono_literals;

TEST(TaskPool, TasksUpToTheBoundRunTogetherAndTheNextWaitsForAFreeThread)
{
    TaskPool pool(3, "pool-test");
    std::atomic<int> waiting { 0 };
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> done { 0 };
    for (int i = 0; i < 3; ++i)
        pool.post([&, released] {
            ++waiting;
            released.wait();
            ++done;
        });
    // Three blocked tasks each got a thread of their own.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (waiting.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(waiting.load(), 3);
    std::promise<void> fourth;
    auto fourth_ran = fourth.get_future();
    pool.post([&] { fourth.set_value(); });
    EXPECT_EQ(fourth_ran.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(fourth_ran.wait_for(10s), std::future_status::ready);
}

TEST(TaskPool, StopDropsWhatIsQueuedAndRefusesNewTasks)
{
    std::atomic<int> ran { 0 };
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    TaskPool pool(1, "pool-test");
    pool.post([&, released] {
        started.set_value();
        released.wait();
        ++ran;
    });
    pool.post([&] { ++ran; });
    started.get_future().wait();
    std::thread stopper([&] { pool.stop(); });
    std::this_thread::sleep_for(50ms);
    release.set_value();
    stopper.join();
    pool.post([&] { ++ran; });
    EXPECT_EQ(ran.load(), 1);
}
