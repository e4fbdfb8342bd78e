/*
 * Moves timing spans from the calling threads to one worker thread through a bounded queue. Spans
 * are offered without waiting and dropped with a warning when there is no room, while a flush
 * waits for room and then for the worker's answer. The worker gathers spans into batches, hands
 * them to the aggregator and lets it push when due. Only the worker touches the aggregator, which
 * therefore needs no lock. The instance tag must be set before the first get_timing_store, which
 * captures it.
 */
#include <timing/native_spans.hpp>
#include <timing/span_store.hpp>
#include <timing/tier3_aggregator.hpp>

#include <core/cut_values.hpp>
#include <core/fs.hpp>
#include <core/json/writer.hpp>
#include <core/paths.hpp>
#include <core/utf8.hpp>

#include <spdlog/spdlog.h>

#include <thread>

namespace zv::timing {

namespace {

    constexpr size_t k_hand_over_at = 128;
    constexpr auto k_hand_over_every = std::chrono::seconds(1);
    constexpr auto k_shortest_wait = std::chrono::milliseconds(10);

    std::mutex g_tag_mutex;
    std::optional<std::string> g_tag;

    void drop_warning(std::string_view why)
    {
        spdlog::warn("[timing-store] file pleine ou fermée, span abandonné: {}", why);
    }

} // namespace

// Never waits for room, so a slow worker cannot hold up the code being measured. Closed is tested
// first and wins over Full.
SpanQueue::Offer SpanQueue::try_push(StoreMessage message)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return Offer::Closed;
        if (m_messages.size() >= m_capacity)
            return Offer::Full;
        m_messages.push_back(std::move(message));
    }
    m_ready.notify_one();
    return Offer::Sent;
}

// For messages that must not be dropped: blocks until there is room, and gives false only when the
// queue is closed.
bool SpanQueue::push_waiting(StoreMessage message)
{
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_closed || m_messages.size() < m_capacity; });
        if (m_closed)
            return false;
        m_messages.push_back(std::move(message));
    }
    m_ready.notify_one();
    return true;
}

// Messages queued before the close still come out. An empty result means either the deadline or a
// closed queue, so the caller has to ask closed().
std::optional<StoreMessage> SpanQueue::pop_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_ready.wait_until(lock, deadline, [&] { return m_closed || !m_messages.empty(); });
    if (m_messages.empty())
        return std::nullopt;
    auto message = std::move(m_messages.front());
    m_messages.pop_front();
    lock.unlock();
    m_room.notify_one();
    return message;
}

void SpanQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    // Both kinds of waiter must wake: the worker waiting for messages and the senders waiting for
    // room.
    m_ready.notify_all();
    m_room.notify_all();
}

// True only once the queue is drained as well, so the worker does not stop with messages left.
bool SpanQueue::closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed && m_messages.empty();
}

// Keeps the part after the last dot and turns each character outside ASCII letters, digits and '-'
// into one '_', even if it takes several bytes: "a.b.café-1" gives "caf_-1".
std::string instance_tag_of(std::string_view identifier)
{
    auto last = identifier.substr(identifier.rfind('.') == std::string_view::npos ? 0 : identifier.rfind('.') + 1);
    std::string tag;
    for (auto character : utf8_characters(last)) {
        char c = character[0];
        bool keep = character.size() == 1
            && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
        tag.push_back(keep ? c : '_');
    }
    return tag;
}

void set_instance_tag(std::string_view identifier)
{
    std::lock_guard lock(g_tag_mutex);
    // The first call wins, so the tag cannot change under a worker that already uses it.
    if (!g_tag)
        g_tag = instance_tag_of(identifier);
}

std::string instance_tag()
{
    std::lock_guard lock(g_tag_mutex);
    return g_tag ? *g_tag : "unknown";
}

void run_store_worker(SpanQueue& queue, OpenAggregator const& open)
{
    auto agg = open();
    std::vector<SpanRecord> batch;
    batch.reserve(k_hand_over_at);
    auto last_hand_over = std::chrono::steady_clock::now();
    // Ingesting clears the batch, so the same vector is filled again. The clock restarts even when
    // the batch was empty.
    auto hand_over = [&] {
        ingest_span_batch(*agg, batch);
        last_hand_over = std::chrono::steady_clock::now();
    };
    auto hand_over_if_due = [&] {
        if (batch.size() >= k_hand_over_at || std::chrono::steady_clock::now() - last_hand_over >= k_hand_over_every)
            hand_over();
    };
    for (bool first = true;; first = false) {
        if (!first)
            maybe_push_tier3(*agg, false);
        auto since = std::chrono::steady_clock::now() - last_hand_over;
        // Waits for what is left of the second: 400 ms after a hand-over, 600 ms. The floor keeps
        // an overdue hand-over from making the loop spin.
        auto wait = std::max<std::chrono::steady_clock::duration>(k_hand_over_every - since, k_shortest_wait);
        auto message = queue.pop_until(std::chrono::steady_clock::now() + wait);
        if (!message && queue.closed()) {
            hand_over();
            maybe_push_tier3(*agg, true);
            return;
        }
        if (message) {
            if (auto* span = std::get_if<SpanRecord>(&*message)) {
                batch.push_back(std::move(*span));
            } else {
                auto& flush = std::get<FlushRequest>(*message);
                hand_over();
                maybe_push_tier3(*agg, true);
                // Answered after the hand-over and the push attempt, so spans queued before the
                // flush are in the aggregator when the caller goes on.
                flush.reply->set_value();
                last_hand_over = std::chrono::steady_clock::now();
            }
        }
        hand_over_if_due();
    }
}

std::shared_ptr<SpanQueue> get_timing_store()
{
    // Built once, even with several threads calling. A null result is kept too: a missing home is
    // not looked for again.
    static std::shared_ptr<SpanQueue> const store = []() -> std::shared_ptr<SpanQueue> {
        auto home = find_home_dir();
        if (!home)
            return nullptr;
        auto dot = *home / ".kelvra";
        if (!fs::create_dirs(dot, 0700))
            return nullptr;
        auto tag = instance_tag();
        auto queue = std::make_shared<SpanQueue>();
        // Detached: the queue never closes, so the worker lives as long as the process.
        std::thread([queue, dot, tag] {
            set_current_thread_name("timing-store");
            run_store_worker(*queue, [&] { return open_tier3_aggregator(dot, tag); });
        }).detach();
        return queue;
    }();
    return store;
}

void offer_span(SpanQueue* queue, SpanRecord record)
{
    if (!queue) {
        spdlog::warn("[timing-store] worker indisponible (home introuvable ?)");
        return;
    }
    switch (queue->try_push(std::move(record))) {
    case SpanQueue::Offer::Sent:
        return;
    case SpanQueue::Offer::Full:
        drop_warning("sending on a full channel");
        return;
    case SpanQueue::Offer::Closed:
        drop_warning("sending on a closed channel");
        return;
    }
}

void enqueue_span(uint64_t at_ms, std::string const& name, std::string const& family, double dur_ms, uint8_t tier,
    std::string const& source, std::optional<std::string> conv_id, std::optional<std::string> children_json)
{
    // The spool keeps every span for days: a few KB of each outside text.
    if (conv_id)
        conv_id = cut_with_ellipsis(*conv_id);
    offer_span(get_timing_store().get(),
        SpanRecord { cut_with_ellipsis(name), cut_with_ellipsis(family), source, std::move(conv_id), std::move(children_json),
            at_ms, dur_ms, tier });
}

std::string page_span_context_json(PersistSpanArgs const& args)
{
    // Works on a copy, so cutting long strings leaves the caller's span as it was.
    auto context = span_context(args);
    cut_long_strings(context);
    return "{\"js\":" + json::write(context) + ",\"rust\":" + native_aggregates_json() + "}";
}

void persist_js_spans(PersistSpanArgs const& args)
{
    enqueue_span(args.at_ms, args.name, args.family, args.dur_ms, 3, "js", args.conv_id, page_span_context_json(args));
}

Result<void> flush_spans(SpanQueue* queue)
{
    if (!queue)
        return make_error("timing store indisponible");
    auto reply = std::make_shared<std::promise<void>>();
    auto answered = reply->get_future();
    // The promise is moved, not shared: if the request is destroyed unanswered, the promise breaks
    // and get() throws. A reference kept here would leave get() waiting for ever.
    if (!queue->push_waiting(FlushRequest { std::move(reply) }))
        return make_error("sending on a closed channel");
    try {
        answered.get();
    } catch (std::future_error const&) {
        return make_error("receiving on a closed channel");
    }
    return {};
}

} // namespace zv::timing
