/*
 * Keeps recent durations of native operations in one process-wide table, keyed by span name and
 * guarded by a mutex. Each recording updates its entry, then compares the duration with the limits
 * of its family: slow spans are printed, and very slow ones are also queued for the store with a
 * JSON snapshot of the whole table as context.
 */
#include <timing/native_spans.hpp>
#include <timing/span_store.hpp>

#include <core/json/writer.hpp>
#include <core/paths.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace zv::timing {

namespace {

    inline constexpr size_t k_ring = 8;

    // The ring holds the last k_ring durations and next is the slot to overwrite; count goes on
    // growing past the ring size.
    struct Aggregate {
        std::string family;
        std::array<double, k_ring> ring {};
        size_t next { 0 };
        uint64_t count { 0 };
        uint64_t last_at_ms { 0 };
    };

    struct Table {
        std::mutex mutex;
        std::map<std::string, Aggregate, std::less<>> entries;
    };

    Table& table()
    {
        static Table t;
        return t;
    }

} // namespace

// Limits in milliseconds: an http span of 600 is printed only, one of 10000 is stored too.
// Families not named here share the last pair.
FamilyThresholds thresholds_of(std::string_view family)
{
    if (family == "ipc_cmd")
        return { 10, 1000 };
    if (family == "ipc_plugin")
        return { 20, 1000 };
    if (family == "spawn")
        return { 50, 500 };
    if (family == "http")
        return { 500, 10000 };
    if (family == "tool")
        return { 1000, 30000 };
    return { 100, 1000 };
}

void record_native_span(std::string const& name, std::string const& family, double dur_ms)
{
    uint64_t at_ms = now_unix_ms();
    {
        // The lock must end with this block: native_aggregates_json takes the same mutex, which is
        // not recursive.
        auto& t = table();
        std::lock_guard lock(t.mutex);
        auto& entry = t.entries[name];
        entry.ring[entry.next] = dur_ms;
        entry.next = (entry.next + 1) % k_ring;
        ++entry.count;
        entry.last_at_ms = at_ms;
        entry.family = family;
    }
    auto limits = thresholds_of(family);
    // Written as a negation so that a NaN duration also stops here.
    if (!(dur_ms > limits.log_above_ms))
        return;
    // Straight to stderr: the log subscriber would turn every slow call into a park event.
    std::fputs(fmt::format("[timing-rust] {} {} {:.1f} ms\n", family, name, dur_ms).c_str(), stderr);
    if (dur_ms >= limits.store_from_ms)
        enqueue_span(at_ms, name, family, dur_ms, 3, "rust", std::nullopt, native_aggregates_json());
}

std::vector<NativeSpanAggregate> snapshot_native_span_aggregates()
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    std::vector<NativeSpanAggregate> out;
    out.reserve(t.entries.size());
    for (auto const& [name, entry] : t.entries) {
        NativeSpanAggregate a { name, entry.family, {}, entry.last_at_ms, entry.count };
        // Until the ring wraps, slots are already in order of arrival. After that the oldest sits
        // at next: with 10 recordings next is 2, so the order is 2 to 7, then 0 and 1.
        if (entry.count <= k_ring) {
            a.durs.assign(entry.ring.begin(), entry.ring.begin() + static_cast<long>(entry.count));
        } else {
            for (size_t i = 0; i < k_ring; ++i)
                a.durs.push_back(entry.ring[(entry.next + i) % k_ring]);
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::string native_aggregates_json()
{
    json::Writer w;
    w.begin_array();
    for (auto const& a : snapshot_native_span_aggregates()) {
        w.begin_object();
        w.key("name");
        w.string(a.name);
        w.key("family");
        w.string(a.family);
        w.key("durs");
        w.begin_array();
        for (double d : a.durs)
            w.f64(d);
        w.end_array();
        w.key("last_at_ms");
        w.u64(a.last_at_ms);
        w.key("count");
        w.u64(a.count);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

// The first argument that is not an option names the span: {"--no-pager", "log"} gives
// "spawn.git.log".
std::string git_spawn_span_label(std::vector<std::string> const& args)
{
    for (auto const& a : args) {
        if (a.empty() || a[0] != '-')
            return "spawn.git." + a;
    }
    return "spawn.git.git";
}

} // namespace zv::timing
