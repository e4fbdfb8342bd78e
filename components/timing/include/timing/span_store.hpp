#pragma once
// The span store: one bounded queue of spans from the page and the back end, drained by the
// worker thread "timing-store" into the tier-3 aggregation.
#include <timing/span_records.hpp>

#include <core/error.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zv::timing {

struct SpanRecord {
    std::string name;
    std::string family;
    std::string source; // "js" or "rust"
    std::optional<std::string> conv_id;
    std::optional<std::string> children_json;
    uint64_t at_ms { 0 };
    double dur_ms { 0 };
    uint8_t tier { 3 };
};

struct FlushRequest {
    std::shared_ptr<std::promise<void>> reply;
};
using StoreMessage = std::variant<SpanRecord, FlushRequest>;

inline constexpr size_t k_store_queue_capacity = 4096;

// A bounded multi-producer queue; producers never wait except `push_waiting`.
class SpanQueue {
public:
    explicit SpanQueue(size_t capacity = k_store_queue_capacity)
        : m_capacity(capacity)
    {
    }
    enum class Offer : uint8_t {
        Sent,
        Full,
        Closed,
    };
    Offer try_push(StoreMessage message);
    // Waits for room; false when the queue is closed.
    bool push_waiting(StoreMessage message);
    // The next message, or none at the deadline or once closed and empty (`closed()` tells).
    std::optional<StoreMessage> pop_until(std::chrono::steady_clock::time_point deadline);
    void close();
    bool closed() const;

private:
    size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<StoreMessage> m_messages;
    bool m_closed { false };
};

// The first value wins: the last "."-separated part of the identifier, any character but an
// ASCII letter, digit or "-" made "_".
std::string instance_tag_of(std::string_view identifier);
void set_instance_tag(std::string_view identifier);
// "unknown" until set.
std::string instance_tag();

// Runs the worker loop over `queue` until it closes: `open` builds the aggregation state on the
// worker thread, before the first message is taken.
class Tier3Aggregator;
using OpenAggregator = std::function<std::unique_ptr<Tier3Aggregator>()>;
void run_store_worker(SpanQueue& queue, OpenAggregator const& open);

// The process-wide store: started once, from the first span or the setup hook; null when the
// home folder or its dot-folder is missing.
std::shared_ptr<SpanQueue> get_timing_store();

void enqueue_span(uint64_t at_ms, std::string const& name, std::string const& family, double dur_ms, uint8_t tier,
    std::string const& source, std::optional<std::string> conv_id, std::optional<std::string> children_json);
// Offers a built record to `queue` (none: the store is unavailable), logging a drop.
void offer_span(SpanQueue* queue, SpanRecord record);

// {"js": the page's context, "rust": the native aggregates}, compact.
std::string page_span_context_json(PersistSpanArgs const& args);
void persist_js_spans(PersistSpanArgs const& args);

// Hands the pending spans over and pushes now; waits for the worker.
Result<void> flush_spans(SpanQueue* queue);

} // namespace zv::timing
