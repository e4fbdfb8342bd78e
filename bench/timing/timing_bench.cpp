// A public build never pushes, so its tier-3 spool grows with every day and span name. This
// measures 10,000 spans ingested in the worker's batches of 128 into an aggregator whose spool
// already holds 365 days × 200 names, beside the floor of rewriting that spool as many times.
#include <bench_support.hpp>

#include <core/fs.hpp>
#include <timing/tier3_aggregator.hpp>

#include <filesystem>
#include <unistd.h>

namespace stdfs = std::filesystem;
using namespace zv;
using namespace zv::timing;
using namespace zv::bench;

namespace {

constexpr int k_days = 365;
constexpr int k_names = 200;
constexpr int k_spans = 10'000;
constexpr size_t k_batch = 128;
constexpr int64_t k_day_ms = 86'400'000;
constexpr int64_t k_first_day_ms = 1'700'000'000'000;

Tier3Env quiet_env()
{
    auto env = real_tier3_env();
    env.internal = [] { return false; };
    env.version_tag = [] { return std::string("1.0.663"); };
    env.backfill = nullptr;
    return env;
}

void write_year_spool(stdfs::path const& dot)
{
    Tier3Spool spool;
    for (int d = 0; d < k_days; ++d) {
        for (int n = 0; n < k_names; ++n) {
            std::vector<uint64_t> buckets(k_tier3_buckets, 0);
            buckets[static_cast<size_t>(n % 23)] = 3;
            spool.stats.push_back(
                StatDelta { "cmd_" + std::to_string(n), "ipc_cmd", utc_day_of(k_first_day_ms + d * k_day_ms), "1.0.663",
                    3, 42.5, 20.25, k_first_day_ms + d * k_day_ms, buckets });
        }
    }
    (void)zv::fs::create_dirs(dot);
    (void)zv::fs::atomic_write(dot / tier3_spool_file_name("bench"), write_tier3_spool(spool));
}

} // namespace

int main()
{
    auto dot = stdfs::temp_directory_path() / ("zv-timing-bench-" + std::to_string(::getpid()));
    write_year_spool(dot);
    auto spool_path = dot / tier3_spool_file_name("bench");
    fmt::print("spool of {} stats: {:.1f} MiB\n", k_days * k_names,
        static_cast<double>(stdfs::file_size(spool_path)) / (1 << 20));
    auto seed = *zv::fs::read_file(spool_path);
    int const runs = 3;
    int const batches = static_cast<int>((k_spans + k_batch - 1) / k_batch);

    double ours = median_of(runs, [&] {
        (void)zv::fs::atomic_write(spool_path, seed);
        auto agg = open_tier3_aggregator(dot, "bench", quiet_env());
        std::vector<SpanRecord> batch;
        for (int i = 0; i < k_spans; ++i) {
            // Today's spans, under the names the spool already knows.
            batch.push_back(SpanRecord { "cmd_" + std::to_string(i % k_names), "ipc_cmd", "js", std::nullopt,
                std::nullopt, static_cast<uint64_t>(k_first_day_ms + (k_days - 1) * k_day_ms), 12.5 + i % 50, 3 });
            if (batch.size() == k_batch || i + 1 == k_spans)
                ingest_span_batch(*agg, batch);
        }
    });
    double floor = median_of(runs, [&] {
        for (int b = 0; b < batches; ++b)
            (void)zv::fs::atomic_write(dot / "floor.json", seed);
    });
    report(fmt::format("ingest of {} spans into a {}-day spool", k_spans, k_days), ours,
        fmt::format("{} durable rewrites of that spool", batches), floor, 5.0);
    stdfs::remove_all(dot);
}
