/*
 * Turns timing statistics and samples into JSON and derives the values that classify or identify
 * them: histogram bucket, UTC day, stat key and sample key. JSON leaves here in two forms: the
 * push body is assembled field by field, while the spool goes through the generic json conversion
 * and can be read back. No state is kept between calls.
 */
#include <timing/tier3_records.hpp>

#include <cmath>
#include <limits>

namespace zv::timing {

namespace {

    // An absent text becomes JSON null, so the field stays in the object instead of being left
    // out.
    json::Value optional_text(std::optional<std::string> const& text)
    {
        return text ? json::Value(*text) : json::Value(nullptr);
    }

    json::Value stat_value(StatDelta const& s)
    {
        json::Array buckets;
        for (auto b : s.buckets)
            buckets.emplace_back(static_cast<unsigned long long>(b));
        json::Object o;
        o["name"] = s.name;
        o["family"] = s.family;
        o["day"] = s.day;
        o["app_version"] = optional_text(s.app_version);
        o["count"] = static_cast<unsigned long long>(s.count);
        o["sum_ms"] = s.sum_ms;
        o["max_ms"] = s.max_ms;
        o["last_at_ms"] = static_cast<long long>(s.last_at_ms);
        o["buckets"] = std::move(buckets);
        return o;
    }

    json::Value sample_value(SampleDelta const& s)
    {
        json::Object o;
        o["key"] = s.key;
        o["day"] = s.day;
        o["app_version"] = optional_text(s.app_version);
        o["at_ms"] = static_cast<long long>(s.at_ms);
        o["name"] = s.name;
        o["family"] = s.family;
        o["dur_ms"] = s.dur_ms;
        o["tier"] = static_cast<long long>(s.tier);
        o["source"] = s.source;
        o["conv_id"] = optional_text(s.conv_id);
        o["children_json"] = optional_text(s.children_json);
        return o;
    }

} // namespace

// Logarithmic histogram with three buckets per factor of ten. NaN, negative values and anything
// under 0.1 ms go to bucket 0. For 1 ms, (0 + 1) * 3 = 3 gives bucket 4; for 100 ms, (2 + 1) * 3 =
// 9 gives bucket 10. From 1,000,000 ms up, everything shares bucket 22.
size_t tier3_bucket_of(double dur_ms)
{
    if (std::isnan(dur_ms) || dur_ms < 0.1)
        return 0;
    double z = std::floor((std::log10(dur_ms) + 1) * 3);
    // An infinite duration passes the NaN test, and casting an infinite z to an integer is
    // undefined, so it is replaced by the maximum and ends in the last bucket.
    int64_t zi = z >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(z);
    if (zi < 0)
        return 0;
    return static_cast<size_t>(std::min<int64_t>(zi, 21)) + 1;
}

std::string utc_day_of(int64_t at_ms)
{
    // Days to civil date (proleptic Gregorian), floor division for times before 1970.
    int64_t days = at_ms / 86'400'000;
    // Division truncates towards zero: -1 ms gives 0 days with remainder -1, and this step makes
    // it day -1, 1969-12-31.
    if (at_ms % 86'400'000 < 0)
        --days;
    // Moves day 0 to 0000-03-01. Years that start in March end with the leap day, so January and
    // February are counted in the year before until the last correction. For at_ms 0, y is 1969,
    // doy 306 and mp 10, hence m = 1 and y becomes 1970.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
        static_cast<long long>(d));
    return text;
}

// An absent version and an empty one share the key "unknown", although the push body still writes
// them differently, as null and as an empty text.
StatKey stat_key_of(StatDelta const& stat)
{
    std::string version = stat.app_version && !stat.app_version->empty() ? *stat.app_version : "unknown";
    return { stat.name, stat.family, stat.day, version };
}

// The sequence separates samples of the same name taken in the same millisecond: tag "a", time
// 1000, sequence 7 and name "n" give "a:1000:7:n".
std::string sample_key_of(std::string_view instance_tag, int64_t at_ms, uint64_t sequence, std::string_view name)
{
    return std::string(instance_tag) + ":" + std::to_string(at_ms) + ":" + std::to_string(sequence) + ":"
        + std::string(name);
}

std::string tier3_spool_file_name(std::string_view instance_tag)
{
    return "timing-tier3-spool." + std::string(instance_tag) + ".json";
}

std::string write_tier3_spool(Tier3Spool const& spool) { return json::to_text(spool); }

// A failed parse gives nullopt and drops the error detail, so the caller learns only that the
// bytes were not a readable spool.
std::optional<Tier3Spool> read_tier3_spool(std::string_view bytes)
{
    auto read = json::from_text<Tier3Spool>(bytes);
    if (!read)
        return std::nullopt;
    return std::move(*read);
}

std::string tier3_push_body(
    std::string_view batch_id, std::vector<StatDelta> const& stats, std::vector<SampleDelta> const& samples)
{
    json::Array stat_values, sample_values;
    for (auto const& s : stats)
        stat_values.push_back(stat_value(s));
    for (auto const& s : samples)
        sample_values.push_back(sample_value(s));
    json::Object body;
    body["batch_id"] = std::string(batch_id);
    body["samples"] = std::move(sample_values);
    body["stats"] = std::move(stat_values);
    return json::write(body);
}

} // namespace zv::timing
