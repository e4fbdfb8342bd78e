#include <db/deadline.hpp>
#include <db/pg_queries.hpp>

#include "pg_servers.hpp"

#include <core/json/writer.hpp>

#include <gtest/gtest.h>

using namespace zv::db;
using zv::db::testing::pg_servers;
using zv::db::testing::reader_on;

namespace {

Connection shop() { return reader_on(pg_servers().plain, TlsMode::disable); }

std::string json_of(zv::json::Value const& v)
{
    zv::json::Writer w;
    w.value(v);
    return w.take();
}

std::string select_text(std::string const& sql, uint64_t max_rows = 200)
{
    auto result = pg_select(shop(), sql, max_rows);
    return result ? zv::json::to_text(*result) : result.error().message;
}

} // namespace

TEST(PgQueries, TheFixedQueriesAreTheServersOwn)
{
    EXPECT_EQ(k_pg_probe_query.size(), 112u);
    EXPECT_EQ(k_pg_tables_query.size(), 609u);
    EXPECT_EQ(k_pg_foreign_keys_query.size(), 646u);
    EXPECT_EQ(qualified_table_name("public", "orders"), "orders");
    EXPECT_EQ(qualified_table_name("sales", "orders"), "sales.orders");
    EXPECT_EQ(qualified_table_name("Public", "a.b"), "Public.a.b");
}

TEST(PgQueries, TheProbeNamesTheServerAndItsReadOnlySession)
{
    auto info = pg_server_info(shop());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_TRUE(info->server.starts_with("PostgreSQL 15.")) << info->server;
    EXPECT_EQ(info->server.find(" on "), std::string::npos);
    EXPECT_EQ(info->user, "zv_reader");
    EXPECT_EQ(info->database, "shop");
    EXPECT_TRUE(info->read_only);
}

TEST(PgQueries, TheListingNamesKindsAndKeysAndStopsAtTwoHundredTables)
{
    auto schema = pg_schema(shop());
    ASSERT_TRUE(schema) << schema.error().message;
    EXPECT_EQ(schema->tables.size(), 200u);
    EXPECT_TRUE(schema->truncated);
    auto find = [&](std::string const& name) -> DbTable const* {
        for (auto const& t : schema->tables)
            if (t.name == name)
                return &t;
        return nullptr;
    };
    struct Kind {
        std::string table;
        std::string kind;
    };
    for (auto const& k :
        { Kind { "customers", "table" }, Kind { "vip_customers", "vue" }, Kind { "customer_count", "vue matérialisée" },
            Kind { "zz_external", "table externe" }, Kind { "sales.orders", "table" } }) {
        auto const* t = find(k.table);
        ASSERT_TRUE(t) << k.table;
        EXPECT_EQ(t->kind, k.kind) << k.table;
    }
    auto const* customers = find("customers");
    ASSERT_EQ(customers->columns.size(), 3u);
    EXPECT_EQ(zv::json::to_text(customers->columns[1]), R"({"name":"name","data_type":"text","nullable":false})");
    EXPECT_TRUE(find("zfill.t193"));
    EXPECT_FALSE(find("zfill.t194")) << "past the first 200 tables";
    EXPECT_FALSE(find("s")) << "sequences are not relations to read";
    // The keys cover every table, listed or not: the two-column key gives two records.
    std::vector<std::string> keys;
    for (auto const& k : schema->foreign_keys)
        keys.push_back(zv::json::to_text(k));
    EXPECT_EQ(keys,
        (std::vector<std::string> {
            R"({"table":"sales.order_lines","column":"number","ref_table":"sales.orders","ref_column":"number"})",
            R"({"table":"sales.order_lines","column":"region","ref_table":"sales.orders","ref_column":"region"})",
            R"({"table":"sales.orders","column":"customer_id","ref_table":"customers","ref_column":"id"})",
        }));
}

TEST(PgQueries, SelectsAreCutAtTheirCap)
{
    struct Case {
        uint64_t cap;
        size_t rows;
        bool truncated;
    };
    for (auto const& c :
        { Case { 200, 200, true }, Case { 1, 1, true }, Case { 2000, 300, false }, Case { 300, 300, false } }) {
        auto result = pg_select(shop(), "select generate_series(1,300) AS n", c.cap);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->rows.size(), c.rows) << c.cap;
        EXPECT_EQ(result->truncated, c.truncated) << c.cap;
        EXPECT_EQ(result->max_rows, c.cap);
        EXPECT_EQ(result->columns, (std::vector<std::string> { "n" }));
        EXPECT_EQ(result->types, (std::vector<std::string> { "int4" }));
    }
}

TEST(PgQueries, CellsBecomeJsonByTheirCatalogType)
{
    auto result = pg_select(shop(), "SELECT * FROM typed", 200);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->types,
        // A domain's column is described by its base type on the wire.
        (std::vector<std::string> { "int4", "mood", "_int4", "int8", "int2", "numeric", "float8", "float4", "bool",
            "jsonb", "timestamptz", "uuid", "bytea", "text" }));
    ASSERT_EQ(result->rows.size(), 1u);
    zv::json::Value row(result->rows[0]);
    EXPECT_EQ(json_of(row),
        R"([7,"busy","{1,2}","9007199254740993",-3,12.5,1.5,0.25,false,"{\"k\": [1, 2]}","2024-01-02 03:04:05+00",)"
        R"("9f1b6c2e-0000-4000-8000-000000000001","\\x00ff","é"])");
    struct Case {
        std::optional<std::string> text;
        std::string type;
        std::string json;
    };
    Case const cases[] = {
        // Past 2^53 − 1 an integer stays text, so a reader of doubles keeps every digit.
        { "9223372036854775807", "int8", "\"9223372036854775807\"" },
        { "-9223372036854775808", "int8", "\"-9223372036854775808\"" },
        { "9007199254740993", "int8", "\"9007199254740993\"" },
        { "9007199254740992", "int8", "\"9007199254740992\"" },
        { "9007199254740991", "int8", "9007199254740991" },
        { "-9007199254740991", "int8", "-9007199254740991" },
        { "-9007199254740992", "int8", "\"-9007199254740992\"" },
        { "9007199254740993", "numeric", "\"9007199254740993\"" },
        { "9223372036854775808", "int8", "\"9223372036854775808\"" },
        { "+12", "int4", "12" },
        { "-", "int4", "\"-\"" },
        { "1234567890123456", "numeric", "\"1234567890123456\"" },
        { "123.4500", "numeric", "123.45" },
        { "1e+20", "float8", "1e+20" },
        { "NaN", "float8", "\"NaN\"" },
        { "Infinity", "float4", "\"Infinity\"" },
        { "t", "bool", "true" },
        { "f", "bool", "false" },
        { "true", "bool", "false" },
        { std::nullopt, "int4", "null" },
        { "{1,2}", "_int4", "\"{1,2}\"" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(json_of(pg_value_to_json(c.text, c.type)), c.json) << c.text.value_or("NULL") << " " << c.type;
}

TEST(PgQueries, ServerRefusalsArriveWithTheirCodes)
{
    EXPECT_EQ(select_text("select nextval('s')"), "cannot execute nextval() in a read-only transaction (25006)");
    EXPECT_EQ(select_text("select * from absent"), "relation \"absent\" does not exist (42P01)");
    EXPECT_EQ(select_text("select 1/0"), "division by zero (22012)");
    EXPECT_EQ(
        select_text("DROP TABLE customers"), "lecture seule : SELECT, WITH, TABLE ou VALUES en tête (reçu « drop »)");
}

TEST(PgQueries, TextsTheServerReadsAsTwoStatementsAreRefusedBeforeIt)
{
    std::string const bypasses[] = {
        "SELECT 1 AS abc$x$ ) q; DROP TABLE customers; SELECT $x$",
        "SELECT E'\\'' ; DROP TABLE customers; SELECT ''",
        "SELECT 1 /* x */ -- c\r; DROP TABLE customers",
    };
    for (auto const& sql : bypasses)
        EXPECT_EQ(select_text(sql), "une seule instruction par requête (« ; » au milieu)") << sql;
    auto still = pg_select(shop(), "SELECT count(*) FROM customers", 200);
    ASSERT_TRUE(still) << still.error().message;
    EXPECT_EQ(json_of(zv::json::Value(still->rows.at(0))), "[3]");
}

TEST(PgQueries, ALongSelectEndsAtTheCommandDeadlineWithOneWarning)
{
    set_command_deadline_for_tests(std::chrono::milliseconds(2000));
    auto started = Clock::now();
    auto result = run_with_deadline<DbSelectResult>(
        "select", "shop", [](Deadline const& d) { return pg_select(shop(), "select pg_sleep(40)", 200, d); });
    set_command_deadline_for_tests(std::chrono::milliseconds(0));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "délai de 2 s dépassé");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
}
