#include <os_ui/input_monitor.hpp>

#include <core/paths.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace zv::os_ui {

namespace {

constexpr size_t k_queue_capacity = 256;

struct Record {
    std::string event;
    nlohmann::json detail;
};

// The writer's queue: a non-blocking offer for the main thread, a blocking take for the writer.
class RecordQueue {
public:
    bool try_push(Record record)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_records.size() >= k_queue_capacity)
                return false;
            m_records.push_back(std::move(record));
        }
        m_ready.notify_one();
        return true;
    }
    Record pop()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_records.empty(); });
        Record out = std::move(m_records.front());
        m_records.pop_front();
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Record> m_records;
};

struct Monitor {
    std::mutex sink_mutex;
    std::shared_ptr<ParkEventSink const> sink;
    std::once_flag queue_once;
    // Null: the writer could not be started.
    std::shared_ptr<RecordQueue> queue;
    std::atomic<uint64_t> dropped { 0 };
};

Monitor& monitor()
{
    static Monitor m;
    return m;
}

std::shared_ptr<ParkEventSink const> current_sink()
{
    auto& m = monitor();
    std::lock_guard lock(m.sink_mutex);
    return m.sink;
}

void writer_loop(std::shared_ptr<RecordQueue> queue)
{
    set_current_thread_name("input-forensics");
    auto& m = monitor();
    for (;;) {
        auto record = queue->pop();
        record.detail["dropped_before_write"] = m.dropped.exchange(0);
        if (auto sink = current_sink())
            (*sink)(std::move(record.event), std::move(record.detail));
    }
}

void start_writer()
{
    auto& m = monitor();
    auto queue = std::make_shared<RecordQueue>();
    try {
        std::thread(writer_loop, queue).detach();
        m.queue = std::move(queue);
    } catch (std::system_error const& e) {
        if (auto sink = current_sink())
            (*sink)("input_monitor_status", { { "available", false }, { "reason", "writer_spawn_failed" }, { "error", e.what() } });
    }
}

} // namespace

void record_input_window_transition(std::string_view label, std::string_view transition)
{
    auto& m = monitor();
    nlohmann::json detail { { "window", label }, { "transition", transition }, { "observed_at_ms", now_unix_ms() } };
    std::call_once(m.queue_once, start_writer);
    if (!m.queue || !m.queue->try_push({ "input_window_transition", std::move(detail) }))
        m.dropped.fetch_add(1);
}

void set_input_monitor_park_event_sink(ParkEventSink sink)
{
    auto& m = monitor();
    std::lock_guard lock(m.sink_mutex);
    if (!m.sink)
        m.sink = std::make_shared<ParkEventSink const>(std::move(sink));
}

void report_input_monitor_status()
{
    if (auto sink = current_sink())
        (*sink)("input_monitor_status",
            { { "available", false }, { "reason", "native_mouse_probe_not_implemented" }, { "platform", "linux" } });
}

} // namespace zv::os_ui
