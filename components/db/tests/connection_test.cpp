/*
 * Checks in memory, with no server or file, how typed input becomes a connection and how results
 * are limited before they are sent. The first tests parse JSON into ConnInput and pass it to
 * build_connection, with or without a stored connection whose password may be kept. The later ones
 * fill report structures, run the row, table and byte limits on them and compare the JSON text.
 * That text is compared whole in several places, so a renamed or reordered member shows up here.
 */
#include <db/connection.hpp>
#include <db/reports.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::db;

namespace {

// Uses EXPECT because ASSERT only works in functions returning void. After a parse failure the
// test is marked failed and goes on with an empty input.
ConnInput input(std::string text)
{
    auto r = json::from_text<ConnInput>(text);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(ConnInput {});
}

} // namespace

TEST(DbConnection, BuildingAppliesDefaultsTrimsAndReducesAWarehousePath)
{
    // Only three members are given, so kind, port and TLS mode in the expected text come from the
    // defaults, and the outer spaces must be gone.
    auto c = build_connection("main", input(R"({"host":" db.local ","database":" app ","user":" me "})"), std::nullopt);
    EXPECT_EQ(json::to_text(summary_of(c)),
        R"({"id":"main","kind":"postgres","host":"db.local","port":5432,"database":"app","user":"me","tls":"verify","privileged_confirmed":false})");
    EXPECT_EQ(c.password, "");

    // A full path, one with trailing slashes and a bare id all have to end as abc123.
    for (auto path : { "/sql/1.0/warehouses/abc123", "/sql/1.0/warehouses/abc123//", "abc123" }) {
        auto d = build_connection("w", input(R"({"kind":"databricks","host":"x","database":")" + std::string(path) + R"(","user":""})"), std::nullopt);
        EXPECT_EQ(d.database, "abc123") << path;
    }
    // a Postgres database keeps its slashes
    EXPECT_EQ(build_connection("p", input(R"({"host":"x","database":"a/b","user":"u"})"), std::nullopt).database, "a/b");
    // An explicit null for kind or port counts as absent, and the TLS mode is also accepted as an
    // object with one key.
    EXPECT_EQ(build_connection("p", input(R"({"kind":null,"host":"x","port":null,"database":"d","user":"u","tls":{"disable":null}})"), std::nullopt).tls, TlsMode::disable);
    EXPECT_STREQ(tls_label(TlsMode::require), "TLS non vérifié");
}

// The stored password is reused only when kind, host, port and user all match, so it is never sent
// to a different server or under another user. Database and TLS mode do not count.
TEST(DbConnection, AStoredPasswordFollowsOnlyTheSameServerAndUser)
{
    Connection stored = build_connection("main", input(R"({"host":"db.local","port":5432,"database":"app","user":"me","password":"s3cret"})"), std::nullopt);
    struct Row {
        std::string incoming;
        std::string password;
    };
    // The first row gives no port, which becomes 5432 and so matches. Absent or null keeps the
    // stored password, while an empty string is a given value and replaces it.
    std::vector<Row> rows {
        { R"({"host":"db.local","database":"other","user":"me","tls":"require"})", "s3cret" }, // same server
        { R"({"host":" db.local ","database":"app","user":"me","password":null})", "s3cret" },
        { R"({"host":"evil.example","database":"app","user":"me"})", "" },
        { R"({"host":"db.local","database":"app","user":"admin"})", "" },
        { R"({"host":"db.local","port":5433,"database":"app","user":"me"})", "" },
        { R"({"kind":"databricks","host":"db.local","database":"app","user":"me"})", "" },
        { R"({"host":"db.local","database":"app","user":"me","password":""})", "" },
        { R"({"host":"evil.example","database":"app","user":"me","password":"typed"})", "typed" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(build_connection("main", input(row.incoming), stored).password, row.password) << row.incoming;
}

TEST(DbReports, LimitsAndTheirFlags)
{
    EXPECT_EQ(select_row_limit(std::nullopt), 200u);
    EXPECT_EQ(select_row_limit(5), 5u);
    EXPECT_EQ(select_row_limit(0), 1u);
    EXPECT_EQ(select_row_limit(5000), 2000u);

    DbSelectResult exact;
    exact.max_rows = 2;
    exact.rows = { { 1 }, { 2 } };
    // Exactly as many rows as the limit is a complete answer. Truncation can only be seen if the
    // caller fetched at least one row more, as the next case does with 3 rows for a limit of 2.
    cut_select_rows(exact);
    EXPECT_FALSE(exact.truncated);
    DbSelectResult more = exact;
    more.rows.push_back({ 3 });
    cut_select_rows(more);
    EXPECT_TRUE(more.truncated);
    EXPECT_EQ(more.rows.size(), 2u);
    more.columns = { "n" };
    more.types = { "int4" };
    EXPECT_EQ(json::to_text(more), R"({"columns":["n"],"types":["int4"],"rows":[[1],[2]],"truncated":true,"max_rows":2,"ms":0})");

    // 200 tables fit and leave the flag unset; with 250, the 201st is dropped and sets it.
    for (size_t count : { 200u, 250u }) {
        DbSchemaReport schema;
        for (size_t i = 0; i < count; ++i)
            add_schema_table(schema, DbTable { "public.t" + std::to_string(i), "table", std::nullopt, {} });
        EXPECT_EQ(schema.tables.size(), 200u);
        EXPECT_EQ(schema.truncated, count > 200);
    }
    DbSchemaReport one;
    add_schema_table(one, DbTable { "public.v", "vue matérialisée", std::nullopt, { { "id", "int8", false } } });
    one.foreign_keys.push_back({ "public.a", "b_id", "public.b", "id" });
    EXPECT_EQ(json::to_text(one),
        R"({"tables":[{"name":"public.v","kind":"vue matérialisée","rows_estimate":null,"columns":[{"name":"id","data_type":"int8","nullable":false}]}],"foreign_keys":[{"table":"public.a","column":"b_id","ref_table":"public.b","ref_column":"id"}],"truncated":false})");

    Connection with_secret = build_connection("x", input(R"({"host":"h","database":"d","user":"u","password":"pw"})"), std::nullopt);
    DbTestReport report { std::nullopt, { summary_of(with_secret) }, { "y : illisible" } };
    auto text = json::to_text(report);
    EXPECT_EQ(text, R"({"tested":null,"connections":[{"id":"x","kind":"postgres","host":"h","port":5432,"database":"d","user":"u","tls":"verify","privileged_confirmed":false}],"unreadable":["y : illisible"]})");
    // The connection was built with a password, so this fails if the summary ever starts to carry
    // it.
    EXPECT_EQ(text.find("pw"), std::string::npos);
    report.tested = DbTestedServer { "PostgreSQL 15.4", "u", "d", false, 12, { "superuser" } };
    EXPECT_EQ(json::to_text(*report.tested),
        R"({"server":"PostgreSQL 15.4","user":"u","database":"d","read_only":false,"ms":12,"privileges":["superuser"]})");
}

TEST(DbReports, RowsReceivedWholeAreCutToTheCellAndReplyCaps)
{
    DbSelectResult whole;
    whole.columns = { "doc", "n" };
    whole.rows.push_back({ json::Value(std::string(k_max_cell_bytes, 'y')), json::Value(nullptr) });
    cap_select_bytes(whole);
    EXPECT_FALSE(whole.truncated) << "a value of exactly the cap is whole";
    EXPECT_EQ(whole.rows[0][0].as_string().size(), k_max_cell_bytes);

    DbSelectResult result;
    result.columns = { "doc", "n" };
    // One cell over the cap and one exactly on it: the first is cut and marked, the second stays
    // whole, and neither row is dropped.
    result.rows.push_back({ json::Value(std::string(70000, 'x')), json::Value(1) });
    result.rows.push_back({ json::Value(std::string(k_max_cell_bytes, 'y')), json::Value(nullptr) });
    cap_select_bytes(result);
    EXPECT_TRUE(result.truncated) << "a cell cut is part of the answer left out";
    EXPECT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.rows[0][0].as_string(), std::string(k_max_cell_bytes, 'x') + std::string(k_cell_cut_marker));
    EXPECT_EQ(result.rows[1][0].as_string().size(), k_max_cell_bytes) << "a value of exactly the cap is whole";

    // Adds 200 rows of 60000 bytes, about 12 MB, to the two already there. The reply cap must then
    // drop whole rows, so fewer than 202 remain.
    for (int i = 0; i < 200; ++i)
        result.rows.push_back({ json::Value(std::string(60000, 'z')), json::Value(i) });
    cap_select_bytes(result);
    EXPECT_TRUE(result.truncated);
    EXPECT_GT(result.rows.size(), 100u);
    EXPECT_LT(result.rows.size(), 202u);
    // The check allows 64 KiB above the cap, so the cap is not an exact limit on the length of the
    // serialized text.
    EXPECT_LE(json::to_text(result).size(), k_max_reply_bytes + 64 * 1024);

    // A character is never split: "é" is two bytes.
    std::string accents;
    // 40000 characters of two bytes make 80000 bytes, enough to go over the cell cap.
    for (int i = 0; i < 40000; ++i)
        accents += "é";
    EXPECT_TRUE(cut_cell_text(accents, k_max_cell_bytes));
    // The marker is added on top of the cap, so a cut cell is longer than k_max_cell_bytes by the
    // marker's size.
    EXPECT_EQ(accents.size(), k_max_cell_bytes + k_cell_cut_marker.size());
    EXPECT_TRUE(accents.starts_with("éé"));
}
