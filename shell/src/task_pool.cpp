#include <shell/task_pool.hpp>

#include <core/panic.hpp>
#include <core/paths.hpp>

namespace zv::shell {

TaskPool::TaskPool(unsigned max_threads, std::string thread_name)
    : m_max(max_threads < 1 ? 1 : max_threads)
    , m_name(std::move(thread_name))
{
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::post(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    m_tasks.push_back(std::move(task));
    // A thread already waiting takes it; otherwise one more thread while the bound allows.
    if (m_idle >= m_tasks.size() || m_threads.size() >= m_max) {
        m_cv.notify_one();
        return;
    }
    m_threads.emplace_back([this] { work(); });
}

void TaskPool::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_tasks.clear();
        threads = std::move(m_threads);
    }
    m_cv.notify_all();
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}

void TaskPool::work()
{
    set_current_thread_name(m_name);
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_cv.wait(lock, [this] { return m_stopped || !m_tasks.empty(); });
        --m_idle;
        if (m_stopped)
            return;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        // A task that throws is recorded and the thread goes on with the next one.
        try {
            task();
        } catch (...) {
            note_panic(std::current_exception());
        }
        task = nullptr;
        lock.lock();
    }
}

} // namespace zv::shell
