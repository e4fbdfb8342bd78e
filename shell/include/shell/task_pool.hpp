#pragma once
// A pool whose threads are made as the work needs them, up to a bound, and kept once made: a
// process that posts little (a start, a one-call tool) makes few.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::shell {

class TaskPool {
public:
    TaskPool(unsigned max_threads, std::string thread_name);
    ~TaskPool();
    TaskPool(TaskPool const&) = delete;
    TaskPool& operator=(TaskPool const&) = delete;

    // Runs `task` on a free thread, on a new one while the bound allows, else once one is free.
    void post(std::function<void()> task);
    // The tasks still queued are dropped; the running ones finish; then the threads end.
    void stop();

private:
    void work();

    unsigned m_max;
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    unsigned m_idle { 0 };
    bool m_stopped { false };
};

} // namespace zv::shell
