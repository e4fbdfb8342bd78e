/*
 * Adds spans up into statistics per name, family, day and version, keeps a limited set of single
 * samples, and posts both to the backend. Each ingested batch is saved to a spool file, which the
 * next start reads back. A push sends a copy of the maps; only after it is accepted are the sent
 * amounts taken out, and a failed batch is held for a retry with a growing delay. The aggregator
 * has no lock, so one thread at a time may use it.
 */
#include <timing/tier3_aggregator.hpp>
#include <timing/tier3_backfill.hpp>

#include <core/fs.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>

namespace zv::timing {

namespace {

    StatDelta empty_stat(std::string name, std::string family, std::string day, std::string version)
    {
        StatDelta s;
        s.name = std::move(name);
        s.family = std::move(family);
        s.day = std::move(day);
        s.app_version = std::move(version);
        // All buckets exist from the start, because ingesting indexes them without a size check.
        s.buckets.assign(k_tier3_buckets, 0);
        return s;
    }

    // Adds a saved stat to the one with the same key instead of replacing it: counts, sums and
    // buckets add up, while the maximum and the last time keep the larger value.
    void merge_spooled(Tier3Aggregator& agg, StatDelta spooled)
    {
        if (!spooled.app_version || spooled.app_version->empty())
            spooled.app_version = "unknown";
        auto key = stat_key_of(spooled);
        auto [at, fresh] = agg.stats.try_emplace(key);
        if (fresh)
            at->second = empty_stat(spooled.name, spooled.family, spooled.day, *spooled.app_version);
        // The cached JSON text no longer matches the stat; erasing it makes the next save encode
        // it again.
        agg.encoded_stats.erase(key);
        auto& s = at->second;
        s.count += spooled.count;
        s.sum_ms += spooled.sum_ms;
        s.max_ms = std::max(s.max_ms, spooled.max_ms);
        s.last_at_ms = std::max(s.last_at_ms, spooled.last_at_ms);
        // Stops at the shorter list, so a spool with another number of buckets can still be read.
        for (size_t i = 0; i < std::min(s.buckets.size(), spooled.buckets.size()); ++i)
            s.buckets[i] += spooled.buckets[i];
    }

    // IEEE 754 total order as an integer, so NaN and -0 sort without surprises.
    int64_t total_order_key(double d)
    {
        auto bits = std::bit_cast<int64_t>(d);
        // Negative values get their lower 63 bits flipped, which puts larger magnitudes lower: -0
        // becomes -1, just below the 0 of +0.
        return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
    }

    // The 100 longest and the 100 latest of each family.
    void prune_samples(Tier3Aggregator& agg)
    {
        // The groups point into agg.samples, so nothing may be erased before the last use of these
        // pointers.
        std::unordered_map<std::string, std::vector<SampleDelta const*>> families;
        for (auto const& [key, s] : agg.samples)
            families[s.family].push_back(&s);
        std::set<std::string> keep;
        for (auto& [family, group] : families) {
            // A small group is kept whole. The loops after this rely on the early exit, as they
            // index up to the limit without checking the size.
            if (group.size() <= k_samples_kept_per_order) {
                for (auto const* s : group)
                    keep.insert(s->key);
                continue;
            }
            auto longest = group;
            std::sort(longest.begin(), longest.end(), [](auto a, auto b) {
                auto ka = total_order_key(a->dur_ms), kb = total_order_key(b->dur_ms);
                return ka != kb ? ka > kb : a->at_ms > b->at_ms;
            });
            for (size_t i = 0; i < k_samples_kept_per_order; ++i)
                keep.insert(longest[i]->key);
            // A sample can rank in both orders and the set holds it once, so a large family keeps
            // between one and two times the limit.
            auto latest = std::move(group);
            std::sort(latest.begin(), latest.end(), [](auto a, auto b) { return a->at_ms > b->at_ms; });
            for (size_t i = 0; i < k_samples_kept_per_order; ++i)
                keep.insert(latest[i]->key);
        }
        std::erase_if(agg.samples, [&](auto const& entry) { return !keep.contains(entry.first); });
    }

    // Subtracts what was sent instead of clearing, because spans may have arrived while the batch
    // waited for a retry: with 5 sent and 7 counted now, 2 remain for the next push.
    void settle_accepted(Tier3Aggregator& agg, InFlightBatch const& batch)
    {
        for (auto const& pushed : batch.stats) {
            auto at = agg.stats.find(stat_key_of(pushed));
            if (at == agg.stats.end())
                continue;
            agg.encoded_stats.erase(at->first);
            auto& s = at->second;
            s.count = s.count > pushed.count ? s.count - pushed.count : 0;
            // Floating-point rounding can leave a tiny negative rest, which becomes 0.
            double sum = s.sum_ms - pushed.sum_ms;
            s.sum_ms = sum > 0 ? sum : 0;
            for (size_t i = 0; i < std::min(s.buckets.size(), pushed.buckets.size()); ++i)
                s.buckets[i] = s.buckets[i] > pushed.buckets[i] ? s.buckets[i] - pushed.buckets[i] : 0;
            if (s.count == 0)
                agg.stats.erase(at);
        }
        for (auto const& pushed : batch.samples)
            agg.samples.erase(pushed.key);
    }

} // namespace

Tier3Env real_tier3_env()
{
    return Tier3Env {
        [] { return std::chrono::steady_clock::now(); },
        [](std::string const& body) { return backend_request("POST", "/telemetry/timing-tier3", body); },
        [] { return is_internal_channel(); },
        [] { return build_version_tag(); },
        [] { return new_batch_id(); },
        [](std::filesystem::path const& dot_dir) { run_tier3_backfill(dot_dir); },
    };
}

std::unique_ptr<Tier3Aggregator> open_tier3_aggregator(
    std::filesystem::path const& dot_dir, std::string const& instance_tag, Tier3Env env)
{
    auto agg = std::make_unique<Tier3Aggregator>();
    agg->dot_dir = dot_dir;
    agg->instance_tag = instance_tag;
    agg->env = std::move(env);
    if (auto bytes = fs::read_file(agg->spool_path())) {
        if (auto spool = read_tier3_spool(*bytes)) {
            for (auto& stat : spool->stats)
                merge_spooled(*agg, std::move(stat));
            for (auto& sample : spool->samples) {
                auto key = sample.key;
                agg->samples.insert_or_assign(std::move(key), std::move(sample));
            }
            // Reloaded data starts its waiting time now, since the spool data read here sets no
            // earlier start.
            if (agg->pending_count() > 0)
                agg->pending_since = agg->env.now();
        }
    }
    std::error_code ignored;
    std::filesystem::remove(dot_dir / ("timing-tier3-push." + instance_tag + ".json"), ignored);
    if (agg->env.backfill)
        agg->env.backfill(dot_dir);
    return agg;
}

void ingest_span_batch(Tier3Aggregator& agg, std::vector<SpanRecord>& batch)
{
    if (batch.empty())
        return;
    std::string version = agg.env.version_tag();
    for (auto& span : batch) {
        auto at_ms = static_cast<int64_t>(span.at_ms);
        std::string day = utc_day_of(at_ms);
        // The day is copied into the key and the stat, and moved only at the end, into the sample.
        StatKey key { span.name, span.family, day, version.empty() ? "unknown" : version };
        auto [at, fresh] = agg.stats.try_emplace(key);
        if (fresh)
            at->second = empty_stat(span.name, span.family, day, version);
        agg.encoded_stats.erase(key);
        auto& s = at->second;
        ++s.count;
        s.sum_ms += span.dur_ms;
        // A NaN duration leaves the maximum alone, and a NaN maximum gives way to the first real
        // duration.
        if (std::isnan(s.max_ms) || span.dur_ms > s.max_ms)
            s.max_ms = std::isnan(span.dur_ms) ? s.max_ms : span.dur_ms;
        s.last_at_ms = std::max(s.last_at_ms, at_ms);
        ++s.buckets[tier3_bucket_of(span.dur_ms)];

        ++agg.sequence;
        SampleDelta sample { sample_key_of(agg.instance_tag, at_ms, agg.sequence, span.name), std::move(day), version,
            at_ms, span.name, span.family, span.dur_ms, span.tier, std::move(span.source), std::move(span.conv_id),
            std::move(span.children_json) };
        auto sample_key = sample.key;
        agg.samples.insert_or_assign(std::move(sample_key), std::move(sample));
    }
    batch.clear();
    prune_samples(agg);
    // Marks the oldest unsent data. Later batches leave it alone, or steady traffic would keep
    // putting the push off.
    if (!agg.pending_since)
        agg.pending_since = agg.env.now();
    save_tier3_spool(agg);
}

// Without force, a push needs enough pending entries or enough waiting time, and no running
// backoff. Force skips those tests, but not the channel test.
void maybe_push_tier3(Tier3Aggregator& agg, bool force)
{
    if (agg.pending_count() == 0)
        return;
    auto now = agg.env.now();
    if (!force) {
        if (agg.pending_count() < k_push_at_pending && (!agg.pending_since || now - *agg.pending_since < k_push_after))
            return;
        if (agg.backoff_until && now < *agg.backoff_until)
            return;
    }
    // Outside the internal channel nothing is posted; the data stays in the maps and the spool.
    if (!agg.env.internal())
        return;

    InFlightBatch batch;
    // A failed batch goes out again with the same id and content, and newer spans wait for a later
    // one. Settling depends on this, as it subtracts exactly what the batch holds.
    if (agg.in_flight) {
        batch = std::move(*agg.in_flight);
        agg.in_flight.reset();
    } else {
        batch.batch_id = agg.env.batch_id();
        for (auto const& [key, s] : agg.stats)
            batch.stats.push_back(s);
        for (auto const& [key, s] : agg.samples)
            batch.samples.push_back(s);
    }
    auto outcome = agg.env.post(tier3_push_body(batch.batch_id, batch.stats, batch.samples));
    if (auto const* ok = std::get_if<BackendOk>(&outcome); !ok) {
        if (auto const* failed = std::get_if<BackendFailed>(&outcome))
            log_tier3_throttled("push", failed->message, agg.env.now());
        // The maps still hold everything in this batch, so spans that come in meanwhile simply add
        // to them.
        agg.in_flight = std::move(batch);
        // Stops at the top value, since wrapping to 0 would restart the backoff.
        if (agg.failures < UINT32_MAX)
            ++agg.failures;
        agg.backoff_until = agg.env.now() + std::chrono::seconds(compute_push_backoff_secs(agg.failures));
        return;
    }
    agg.failures = 0;
    agg.backoff_until.reset();
    settle_accepted(agg, batch);
    if (agg.pending_count() > 0)
        agg.pending_since = agg.env.now();
    else
        agg.pending_since.reset();
    // Saved after settling, or a restart would load and send the accepted amounts again.
    save_tier3_spool(agg);
}

void save_tier3_spool(Tier3Aggregator const& agg)
{
    // Written from the maps themselves: a public build's spool holds every day it has seen.
    json::Writer w;
    w.begin_object();
    w.key("stats");
    w.begin_array();
    // A cache that changes even though the aggregator is const: only stats touched since the last
    // save are encoded anew.
    auto& encoded = agg.encoded_stats;
    auto known = encoded.begin();
    for (auto const& [key, s] : agg.stats) {
        // Both maps share the key order; texts of stats that are gone are dropped on the way.
        while (known != encoded.end() && known->first < key)
            known = encoded.erase(known);
        // Both maps are walked side by side. With A and C cached and A, B, C in the stats, B is
        // found missing at C, inserted before it, and the step after it lands on C again.
        if (known == encoded.end() || known->first != key) {
            json::Writer one;
            json::Codec<StatDelta>::write(one, s);
            known = encoded.emplace_hint(known, key, one.take());
        }
        w.raw(known->second);
        ++known;
    }
    // Texts left after the last stat have no stat any more.
    encoded.erase(known, encoded.end());
    w.end_array();
    w.key("samples");
    w.begin_array();
    for (auto const& [key, s] : agg.samples)
        json::Codec<SampleDelta>::write(w, s);
    w.end_array();
    w.end_object();
    // A crash mid-write leaves the previous spool whole.
    (void)fs::atomic_write(agg.spool_path(), w.text());
}

// Lets the same operation and message through once in ten minutes. A silenced repeat does not
// renew the time: calls at 0, 300 and 600 s log the first and the third.
bool log_tier3_throttled(std::string_view operation, std::string_view message, SteadyTime now)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, SteadyTime> last_logged;
    std::string key = std::string(operation) + "|" + std::string(message);
    {
        std::lock_guard lock(mutex);
        auto at = last_logged.find(key);
        if (at != last_logged.end() && now - at->second < std::chrono::seconds(600))
            return false;
        last_logged.insert_or_assign(key, now);
    }
    spdlog::info("[timing-tier3] {}: {} (répétitions tues 10 min)", operation, message);
    return true;
}

} // namespace zv::timing
