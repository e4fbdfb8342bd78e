#include <timing_scope_stats/scope_hist_rows.hpp>

#include <zv_test/temp_home.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zv;
using namespace zv::timing_scope_stats;
namespace fs = std::filesystem;

namespace {

ScopeHistRow row(std::string text)
{
    auto r = json::from_text<ScopeHistRow>(text);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(ScopeHistRow {});
}

std::string const k_zeros = "[0,0,0,0,0,0,0,0,0,0,0]";

class StoreFiles : public ::testing::Test {
protected:
    fs::path file(std::string const& text)
    {
        auto path = m_dir / "timing-scope-spool.test.json";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    zv::test::TempDir m_temp { "zv-scope-hist" };
    fs::path const m_dir = m_temp.path();
};

} // namespace

TEST(ScopeHistRows, BucketsFollowTheirBounds)
{
    EXPECT_EQ(bucket_of(0), 0u);
    EXPECT_EQ(bucket_of(2.99), 0u);
    EXPECT_EQ(bucket_of(3), 1u);
    EXPECT_EQ(bucket_of(999.9), 5u);
    EXPECT_EQ(bucket_of(1000), 6u);
    EXPECT_EQ(bucket_of(99999), 9u);
    EXPECT_EQ(bucket_of(100000), 10u);
}

TEST(ScopeHistRows, AreWrittenWithTheirNineKeys)
{
    auto r = row(R"({"scope":"s","day":"2024-05-01","buckets":)" + k_zeros + ",\"sum_wall_ms\":7}");
    EXPECT_EQ(json::to_text(r),
        R"({"scope":"s","day":"2024-05-01","app_version":null,"label":null,"sum_wall_ms":7.0,"wall_count":0,"sum_cpu_ms":0.0,"cpu_count":0,"buckets":[0,0,0,0,0,0,0,0,0,0,0]})");
    EXPECT_EQ(store_file_text({ row(R"(["s","d","v","L",1.5,2,0.25,1,[1]])") }),
        R"({"deltas":[{"scope":"s","day":"d","app_version":"v","label":"L","sum_wall_ms":1.5,"wall_count":2,"sum_cpu_ms":0.25,"cpu_count":1,"buckets":[1]}]})");
}

TEST(ScopeHistRows, DeltasApplyWholeUnderTheRunningVersion)
{
    PendingRows pending;
    EXPECT_TRUE(apply_deltas(pending, {}, "1.2.3"));
    EXPECT_TRUE(pending.empty());

    auto ten = row(R"({"scope":"s","day":"d","buckets":[0,0,0,0,0,0,0,0,0,0]})");
    auto good = row(R"({"scope":"s","day":"d","app_version":"page-1","label":"Sauver","wall_count":1,"sum_wall_ms":4,"buckets":[0,1,0,0,0,0,0,0,0,0,0]})");
    EXPECT_EQ(apply_deltas(pending, { good, ten }, "1.2.3").error().message, "delta 10 buckets, attendu 11");
    EXPECT_TRUE(pending.empty());

    auto other = row(R"({"scope":"s","day":"d","app_version":"page-2","wall_count":2,"sum_wall_ms":6,"cpu_count":1,"sum_cpu_ms":1,"buckets":[0,0,2,0,0,0,0,0,0,0,0]})");
    ASSERT_TRUE(apply_deltas(pending, { good, other }, "1.2.3"));
    ASSERT_EQ(pending.size(), 1u);
    auto const& [key, merged] = *pending.begin();
    EXPECT_EQ(key, (RowKey { "s", "d", "1.2.3" }));
    EXPECT_EQ(json::to_text(merged),
        R"({"scope":"s","day":"d","app_version":"1.2.3","label":"Sauver","sum_wall_ms":10.0,"wall_count":3,"sum_cpu_ms":1.0,"cpu_count":1,"buckets":[0,1,2,0,0,0,0,0,0,0,0]})");

    ASSERT_TRUE(apply_deltas(pending, { row(R"({"scope":"s","day":"d","label":"","buckets":)" + k_zeros + "}") }, ""));
    EXPECT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending.at(RowKey { "s", "d", "unknown" }).label, "");
}

TEST(ScopeHistRows, AShortHostRowIsFilledBeforeADeltaIsAdded)
{
    auto host = row(R"({"scope":"s","day":"d","buckets":[5,5]})");
    add_delta(host, row(R"({"scope":"s","day":"d","buckets":[1,1,1,0,0,0,0,0,0,0,1]})"));
    EXPECT_EQ(host.buckets, (std::vector<int64_t> { 6, 6, 1, 0, 0, 0, 0, 0, 0, 0, 1 }));
}

TEST(ScopeHistRows, OneBadServerRowDiscardsTheAnswer)
{
    std::string good = R"({"scope":"s","day":"d","buckets":[1]})";
    EXPECT_EQ(rows_of_server_answer(R"({"rows":[)" + good + "]}").size(), 1u);
    EXPECT_TRUE(rows_of_server_answer(R"({"rows":[)" + good + R"(,{"scope":"s","buckets":[]}]})").empty());
    EXPECT_TRUE(rows_of_server_answer(R"({"rows":{}})").empty());
    EXPECT_TRUE(rows_of_server_answer(R"({"other":[]})").empty());
    EXPECT_TRUE(rows_of_server_answer("<html>").empty());
}

TEST_F(StoreFiles, SpoolFileReadsWholeOrNotAtAll)
{
    EXPECT_FALSE(read_spool_file(m_dir / "missing.json"));
    EXPECT_TRUE(read_spool_file(file("{}"))->deltas.empty());
    EXPECT_TRUE(read_spool_file(file(R"({"deltas":[],"x":1})"))->deltas.empty());

    auto only = read_spool_file(file(R"({"deltas":[{"scope":"s","day":"d","buckets":[1,2]}]})" "\n"));
    ASSERT_TRUE(only);
    EXPECT_EQ(json::to_text(row_of(only->deltas.front())),
        R"({"scope":"s","day":"d","app_version":null,"label":null,"sum_wall_ms":0.0,"wall_count":0,"sum_cpu_ms":0.0,"cpu_count":0,"buckets":[1,2]})");
    EXPECT_EQ(read_spool_file(file(R"({"deltas":[{"scope":"s","day":"d","buckets":[],"sum_wall_ms":7}]})"))->deltas[0].sum_wall_ms, 7.0);

    for (std::string bad : {
             R"({"deltas":[{"scope":"s","day":"d","buckets":[]},{"scope":"s","day":"d","buckets":[],"wall_count":2.5}]})",
             R"({"deltas":[{"scope":"s","day":"d","buckets":[],"wall_count":-1}]})",
             R"({"deltas":[{"scope":"s","day":"d","buckets":[-1]}]})",
             R"({"deltas":[{"scope":"s","day":"d","buckets":[],"cpu_count":null}]})",
             R"({"deltas":[{"day":"d","buckets":[]}]})",
             R"({"deltas":[{"scope":"s","day":"d"}]})",
             R"({"deltas":[{"scope":"s","scope":"t","day":"d","buckets":[]}]})",
             R"({"deltas":[]} x)",
             "\xff",
         })
        EXPECT_FALSE(read_spool_file(file(bad))) << bad;
}

TEST_F(StoreFiles, HostCacheKeepsNegativeCountsAndIsWrittenBackByteForByte)
{
    std::string text = store_file_text({ row(R"({"scope":"s","day":"d","wall_count":-2,"buckets":[3]})") });
    auto rows = read_host_cache_file(file(text));
    ASSERT_TRUE(rows);
    EXPECT_EQ(store_file_text(*rows), text);
    EXPECT_FALSE(read_host_cache_file(file(R"({"deltas":[{"scope":"s","day":"d","day":"e","buckets":[]}]})")));
}
