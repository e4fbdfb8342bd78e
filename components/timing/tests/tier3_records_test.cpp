/*
 * Pins down the pure functions under the aggregation: bucket numbers, day and key building, and
 * the two JSON forms of stats and samples. Expected texts are written out in full because a spool
 * must survive being read and rewritten unchanged, while the push body has a member order of its
 * own. None of it needs a clock, a server or a file.
 */
#include <timing/tier3_records.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zv::timing;

TEST(Tier3Buckets, ThreeADecadeFromATenthOfAMillisecond)
{
    struct Row {
        double ms;
        size_t bucket;
    };
    // Bucket 0 takes what is below 0.1 ms, negatives and NaN included. From there edges lie a
    // third of a decade apart: the second is 0.1 × 10^(1/3), about 0.21544, so 0.2154 and 0.2155
    // fall on either side. Whole decades belong to the bucket they open, which a rounding error in
    // a logarithm could easily shift. From 1,000,000 ms up, infinity included, the last bucket,
    // 22, takes the rest.
    Row const rows[] = {
        { -5, 0 },
        { 0, 0 },
        { 0.05, 0 },
        { 0.0999, 0 },
        { 0.1, 1 },
        { 0.2154, 1 },
        { 0.2155, 2 },
        { 1, 4 },
        { 9.99, 6 },
        { 10, 7 },
        { 100, 10 },
        { 1000, 13 },
        { 1500, 13 },
        { 999'999, 21 },
        { 1'000'000, 22 },
        { 5'000'000, 22 },
        { std::numeric_limits<double>::infinity(), 22 },
        { std::nan(""), 0 },
    };
    for (auto const& row : rows)
        EXPECT_EQ(tier3_bucket_of(row.ms), row.bucket) << row.ms;
}

TEST(Tier3Keys, DayVersionAndSampleIdentity)
{
    EXPECT_EQ(utc_day_of(0), "1970-01-01");
    EXPECT_EQ(utc_day_of(1'700'000'000'000), "2023-11-14");
    // A leap day in a century year, which exists because 2000 is divisible by 400.
    EXPECT_EQ(utc_day_of(951'782'400'000), "2000-02-29");
    // Times before 1970 round down to the earlier day; plain integer division would round -1
    // towards zero and give 1970-01-01.
    EXPECT_EQ(utc_day_of(-1), "1969-12-31");

    StatDelta s { "conv_save", "ipc_cmd", "2023-11-14", std::nullopt, 1, 2.0, 2.0, 5, {} };
    EXPECT_EQ(std::get<3>(stat_key_of(s)), "unknown");
    // An empty version and a missing one give the same key, so such stats merge instead of
    // standing side by side.
    s.app_version = "";
    EXPECT_EQ(std::get<3>(stat_key_of(s)), "unknown");
    s.app_version = "1.0.663-dev";
    EXPECT_EQ(stat_key_of(s), (StatKey { "conv_save", "ipc_cmd", "2023-11-14", "1.0.663-dev" }));

    EXPECT_EQ(sample_key_of("dev", 1500, 1, "x"), "dev:1500:1:x");
    EXPECT_EQ(tier3_spool_file_name("slot-2"), "timing-tier3-spool.slot-2.json");
}

TEST(Tier3Spool, WrittenCompactAndReadBackByteForByte)
{
    std::vector<uint64_t> buckets(23, 0);
    buckets[4] = 2;
    // Covers what a round trip could lose: 12.0 must keep its decimal, absent optionals are
    // written as null, and the children text is JSON inside a string, so its quotes are escaped.
    Tier3Spool spool { { StatDelta {
                           "git", "spawn", "2023-11-14", "1.0.663-dev", 2, 12.0, 11.5, 1'700'000'000'000, buckets } },
        { SampleDelta { "dev:1:1:git", "2023-11-14", std::nullopt, 1, "git", "spawn", 0.5, 3, "rust", std::nullopt,
            R"({"js":[]})" } } };
    std::string text = write_tier3_spool(spool);
    EXPECT_EQ(text,
        R"({"stats":[{"name":"git","family":"spawn","day":"2023-11-14","app_version":"1.0.663-dev","count":2,"sum_ms":12.0,"max_ms":11.5,"last_at_ms":1700000000000,"buckets":[0,0,0,0,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}],)"
        R"("samples":[{"key":"dev:1:1:git","day":"2023-11-14","app_version":null,"at_ms":1,"name":"git","family":"spawn","dur_ms":0.5,"tier":3,"source":"rust","conv_id":null,"children_json":"{\"js\":[]}"}]})");
    auto back = read_tier3_spool(text);
    ASSERT_TRUE(back);
    // Compared as text after a second write, so a field the reader dropped or altered would show.
    EXPECT_EQ(write_tier3_spool(*back), text);
}

TEST(Tier3Spool, ReaderTakesAnyOrderAndRefusesWholeFilesOnlyForRealFaults)
{
    // Members are out of the writer's order, the version is left out, whole numbers stand where
    // durations go, and the last time is negative; none of this is a fault.
    std::string const stat
        = R"({"family":"f","name":"n","day":"d","count":1,"sum_ms":1,"max_ms":1,"last_at_ms":-4,"buckets":[1]})";
    // Leaves out the version, the conversation id and the children, which a sample may lack.
    std::string const sample
        = R"({"key":"k","day":"d","at_ms":1,"name":"n","family":"f","dur_ms":2,"tier":3,"source":"js"})";
    struct Row {
        std::string text;
        bool readable;
        size_t stats;
        size_t samples;
    };
    // Unknown members are skipped, nested ones too, and blanks around the document are fine. A
    // repeated member, missing buckets, text after the end or a cut-off file makes the reader
    // refuse the whole spool, without returning the part it could read.
    std::vector<Row> const rows {
        { "{}", true, 0, 0 },
        { " {\n} \n", true, 0, 0 },
        { R"({"samples":[)" + sample + R"(],"stats":[)" + stat + "]}", true, 1, 1 },
        { R"({"stats":[{"comment":"x",)" + stat.substr(1) + "]}", true, 1, 0 },
        { R"({"other":{"deep":[1,2]},"stats":[]})", true, 0, 0 },
        { R"({"stats":[],"stats":[]})", false, 0, 0 },
        { R"({"stats":[{"count":1.5,)" + stat.substr(stat.find("\"sum_ms\"")) + "]}", false, 0, 0 },
        { R"({"stats":[)" + stat.substr(0, stat.find(",\"buckets\"")) + "}]}", false, 0, 0 },
        { R"({"stats":[{"count":-1,)" + stat.substr(stat.find("\"sum_ms\"")) + "]}", false, 0, 0 },
        { R"({"samples":[{"dur_ms":null,)" + sample.substr(sample.find("\"key\"")) + "]}", false, 0, 0 },
        { "{} x", false, 0, 0 },
        { R"({"stats":[)", false, 0, 0 },
    };
    for (auto const& row : rows) {
        auto read = read_tier3_spool(row.text);
        ASSERT_EQ(read.has_value(), row.readable) << row.text;
        // A refused spool has no lists to count.
        if (!read)
            continue;
        EXPECT_EQ(read->stats.size(), row.stats) << row.text;
        EXPECT_EQ(read->samples.size(), row.samples) << row.text;
    }
}

TEST(Tier3PushBody, MembersInByteOrderAtEveryLevel)
{
    // The same fields as in the spool come out sorted here: "app_version" before "at_ms" and
    // "batch_id" before "samples", whatever the order in the structs.
    std::vector<uint64_t> buckets(23, 0);
    std::string body = tier3_push_body("b-1", { StatDelta { "n", "f", "d", std::nullopt, 1, 1.0, 1.0, 7, buckets } },
        { SampleDelta { "k", "d", "v", 7, "n", "f", 1.0, 3, "js", std::nullopt, std::nullopt } });
    EXPECT_EQ(body,
        R"({"batch_id":"b-1","samples":[{"app_version":"v","at_ms":7,"children_json":null,"conv_id":null,"day":"d","dur_ms":1.0,"family":"f","key":"k","name":"n","source":"js","tier":3}],)"
        R"("stats":[{"app_version":null,"buckets":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"count":1,"day":"d","family":"f","last_at_ms":7,"max_ms":1.0,"name":"n","sum_ms":1.0}]})");
    // Empty lists are still written, as [], not left out.
    EXPECT_EQ(tier3_push_body("b-2", {}, {}), R"({"batch_id":"b-2","samples":[],"stats":[]})");
}
