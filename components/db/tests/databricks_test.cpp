#include <db/databricks.hpp>
#include <db/deadline.hpp>
#include <db/sql_guard.hpp>

#include <core/fs.hpp>
#include <core/json/writer.hpp>

#include <gtest/gtest.h>

#include "databricks_standin.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace zv::db;
using zv::db::testing::standin;
namespace fs = std::filesystem;

namespace {

std::string json_of(zv::json::Value const& v)
{
    zv::json::Writer w;
    w.value(v);
    return w.take();
}

std::string outcome(std::string const& statement, uint64_t row_limit = 10)
{
    auto result = run_databricks_statement(standin().connection(), statement, row_limit);
    if (!result)
        return result.error().message;
    zv::json::Array rows;
    for (auto const& r : result->rows)
        rows.emplace_back(zv::json::Array(r.begin(), r.end()));
    return json_of(zv::json::Value(std::move(rows))) + (result->truncated ? " truncated" : "");
}

} // namespace

TEST(Databricks, TheRequestCarriesTheSevenMembersToTheDerivedHost)
{
    EXPECT_EQ(databricks_host(" https://adb-1.azuredatabricks.net/sql/x "), "adb-1.azuredatabricks.net");
    EXPECT_EQ(databricks_host("http://adb-1/x"), "http:");
    EXPECT_EQ(databricks_host("adb-1:8443"), "adb-1:8443");
    EXPECT_EQ(databricks_warehouse_id("/sql/1.0/warehouses/abc/"), "abc");
    EXPECT_EQ(databricks_warehouse_id(" abc "), "abc");
    EXPECT_EQ(databricks_warehouse_id("///"), "");
    EXPECT_EQ(databricks_request_body("SELECT 1", "w", 201),
        R"({"statement":"SELECT 1","warehouse_id":"w","wait_timeout":"20s","on_wait_timeout":"CANCEL","disposition":"INLINE","format":"JSON_ARRAY","row_limit":201})");
    EXPECT_EQ(outcome("SELECT 'scenario=rows:2'"), "[[1],[2]]");
    auto sent = standin().requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(),
        R"({"method":"POST","url":"/api/2.0/sql/statements","authorization":"Bearer dapi-test-token","contentType":"application/json",)"
        R"("body":{"statement":"SELECT 'scenario=rows:2'","warehouse_id":"w-123","wait_timeout":"20s","on_wait_timeout":"CANCEL",)"
        R"("disposition":"INLINE","format":"JSON_ARRAY","row_limit":10}})");
}

TEST(Databricks, AnswersBecomeRowsOrTheirFrenchTexts)
{
    struct Case {
        std::string scenario;
        std::string expected;
    };
    std::string const html(std::string("<html><body>") + [] {
        std::string s;
        for (int i = 0; i < 288; ++i)
            s += "é";
        return s;
    }());
    Case const cases[] = {
        { "typed",
            R"([[42,12.5,false,null,"12345678901234567890","1234567890.123456"],[0,"1e400",true,"x",7,"NaN"],[1,null,null,null,null,null],)"
            R"(["9223372036854775808",2.5,false,"y","-9223372036854775808",0.5]])" },
        { "next_chunk", "[[1]] truncated" },
        { "latin1", R"([["café"]])" },
        { "failed_code", "[TABLE_OR_VIEW_NOT_FOUND] nope (BAD_REQUEST)" },
        { "failed_plain", "échec sans message" },
        { "running",
            "requête annulée après 20s : entrepôt en démarrage ou requête trop longue — réessayer, ou agréger en SQL" },
        { "canceled",
            "requête annulée après 20s : entrepôt en démarrage ou requête trop longue — réessayer, ou agréger en SQL" },
        { "odd_state", "état Databricks inattendu « QUEUED »" },
        { "no_status", "état Databricks inattendu «  »" },
        { "http401",
            "jeton refusé (401) : en créer un dans Databricks › Paramètres › Developer › Access tokens — "
            "Unauthorized" },
        { "http403",
            "jeton refusé (403) : en créer un dans Databricks › Paramètres › Developer › Access tokens — Invalid "
            "access token." },
        { "http404", "entrepôt introuvable (404) : vérifier l'hôte et l'id du warehouse — No warehouse with id w-1" },
        { "inactive", "espace Databricks désactivé (400) : s'y connecter dans le navigateur — Workspace is INACTIVE" },
        { "html500", "Databricks 500 : " + html },
    };
    for (auto const& c : cases)
        EXPECT_EQ(outcome("SELECT 'scenario=" + c.scenario + "'"), c.expected) << c.scenario;
    auto cut = outcome("SELECT 'scenario=cut'");
    EXPECT_TRUE(cut.starts_with("réponse Databricks coupée : ")) << cut;
}

TEST(Databricks, CellsFollowTheirTypeName)
{
    struct Case {
        zv::json::Value cell;
        std::string type;
        std::string json;
    };
    Case const cases[] = {
        { "00042", "INT", "42" },
        { "-0", "LONG", "0" },
        { "99999999999999999999", "LONG", "\"99999999999999999999\"" },
        { "1_000", "SHORT", "\"1_000\"" },
        { "", "BYTE", "\"\"" },
        { "12.50", "DECIMAL", "12.5" },
        { "1234567890.123456", "DECIMAL", "\"1234567890.123456\"" },
        { "-1.5e3", "FLOAT", "-1500.0" },
        { "Infinity", "DOUBLE", "\"Infinity\"" },
        { "true", "BOOLEAN", "true" },
        { "TRUE", "BOOLEAN", "false" },
        { "True", "BOOLEAN", "false" },
        { "00042", "int", "\"00042\"" },
        { "2024-01-02", "DATE", "\"2024-01-02\"" },
        { nullptr, "INT", "null" },
        { 5, "INT", "null" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(json_of(databricks_cell_to_json(c.cell, c.type)), c.json) << json_of(c.cell) << " " << c.type;
}

TEST(Databricks, SelectListingAndProbeOverTheStatementClient)
{
    auto c = standin().connection();
    auto exact = databricks_select(c, "SELECT 'scenario=rows:3'", 3);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->rows.size(), 3u);
    EXPECT_FALSE(exact->truncated);
    EXPECT_EQ(exact->types, (std::vector<std::string> { "int" }));
    auto more = databricks_select(c, "SELECT 'scenario=rows:4'", 3);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->rows.size(), 3u);
    EXPECT_TRUE(more->truncated);
    auto sent = standin().requests().back();
    EXPECT_NE(sent.find(R"("statement":"SELECT * FROM (SELECT 'scenario=rows:4'\n) AS zentrova_q LIMIT 4")"),
        std::string::npos)
        << sent;
    EXPECT_NE(sent.find(R"("row_limit":4)"), std::string::npos) << sent;

    auto requests_before = standin().requests().size();
    auto refused = databricks_select(c, "SELECT '\\'' ; DROP TABLE t; -- '", 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "une seule instruction par requête (« ; » au milieu)");
    EXPECT_EQ(standin().requests().size(), requests_before) << "a refused statement never reaches the service";
    auto secret = databricks_select(c, "SELECT secret('prod', 'token') AS t", 3);
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().message, "lecture seule : appel de « secret » refusé (secret de l'espace de travail)");
    EXPECT_EQ(standin().requests().size(), requests_before) << "a secret is never asked of the service";
    // Sources past the warehouse, and files read by their path, are never asked of the service either.
    for (std::string sql : { "SELECT * FROM remote_query('pg', query => 'SELECT 1')",
             "SELECT * FROM vector_search(index => 'i', query => 'q')", "SELECT * FROM read_kafka(topic => 't')",
             "SELECT * FROM read_kinesis(streamName => 's')", "SELECT * FROM read_pubsub(subscriptionId => 's')",
             "SELECT * FROM read_pulsar(topic => 't')", "SELECT * FROM csv.`/Volumes/main/raw/x.csv`",
             "SELECT * FROM parquet.`s3://bucket/p`" }) {
        auto result = databricks_select(c, sql, 3);
        ASSERT_FALSE(result) << sql;
        EXPECT_TRUE(result.error().message.starts_with("lecture seule : ")) << sql << ": " << result.error().message;
    }
    EXPECT_EQ(standin().requests().size(), requests_before);
    auto column = databricks_select(c, "SELECT 'scenario=rows:3' AS secret", 3);
    ASSERT_TRUE(column) << column.error().message;
    EXPECT_EQ(standin().requests().size(), requests_before + 1);
    // The twin: a catalog table is asked of the service.
    auto orders = databricks_select(c, "SELECT * FROM main.sales.orders", 3);
    ASSERT_TRUE(orders) << orders.error().message;
    EXPECT_EQ(standin().requests().size(), requests_before + 2);
    EXPECT_NE(standin().requests().back().find(R"(FROM (SELECT * FROM main.sales.orders\n) AS zentrova_q)"),
        std::string::npos);

    auto schema = databricks_schema(c);
    ASSERT_TRUE(schema) << schema.error().message;
    EXPECT_EQ(k_databricks_schema_query.size(), 457u);
    EXPECT_NE(standin().requests().back().find(R"("row_limit":5000)"), std::string::npos);
    EXPECT_EQ(schema->tables.size(), 200u);
    EXPECT_TRUE(schema->truncated);
    EXPECT_TRUE(schema->foreign_keys.empty());
    EXPECT_EQ(zv::json::to_text(schema->tables[0]),
        R"({"name":"main.sales.orders","kind":"table","rows_estimate":null,"columns":[{"name":"id","data_type":"bigint","nullable":false},{"name":"label","data_type":"string","nullable":true}]})");
    std::vector<std::string> kinds;
    for (size_t i = 1; i < 6; ++i)
        kinds.push_back(schema->tables[i].name + " " + schema->tables[i].kind);
    EXPECT_EQ(kinds,
        (std::vector<std::string> { "main.sales.orders_v vue", "main.sales.ext table externe",
            "main.sales.mv vue matérialisée", "main.sales.fx table externe", ".s.t table" }));
    EXPECT_FALSE(schema->tables[1].columns[0].nullable) << "only YES is nullable";
    EXPECT_EQ(schema->tables[5].columns[0].data_type, "decimal(10,2)");

    auto info = databricks_server_info(c);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(zv::json::to_text(DbTestedServer { info->server, info->user, info->database, info->read_only, 0 }),
        R"({"server":"Databricks SQL","user":"ana@example.org","database":"main","read_only":false,"ms":0,"privileges":[]})");
}

TEST(Databricks, AStalledServiceEndsAtTheDeadlineOrTheRequestBound)
{
    auto lake = standin().connection();
    set_command_deadline_for_tests(std::chrono::milliseconds(1000));
    auto bounded = run_with_deadline<DbSelectResult>(
        "select", "lake", [&](Deadline const& d) { return databricks_select(lake, "SELECT 'scenario=stall'", 5, d); });
    set_command_deadline_for_tests(std::chrono::milliseconds(0));
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error().message, "délai de 1 s dépassé");
    // Without a command deadline the request itself gives up after 28 s.
    auto started = std::chrono::steady_clock::now();
    auto stalled = outcome("SELECT 'scenario=stall'");
    EXPECT_TRUE(stalled.starts_with("Databricks injoignable : ")) << stalled;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(27));
}

namespace {

// Kilobytes of the process's peak resident set since the last reset.
long peak_resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

void reset_peak_resident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

TEST(Databricks, AnAnswerPastTheCapEndsWithItsTextAndIsNeverHeldWhole)
{
    standin();
    for (auto const* scenario : { "huge:0", "huge:1" }) {
        reset_peak_resident();
        auto before = peak_resident_kib();
        ASSERT_GT(before, 0);
        EXPECT_EQ(outcome(std::string("SELECT 'scenario=") + scenario + "'"), k_databricks_too_large) << scenario;
        // The 100 MiB answer stopped at its 32 MiB cap (its last doubling included).
        EXPECT_LT(peak_resident_kib() - before, 80 * 1024) << scenario;
    }
    // The twin: an answer under the cap is read whole.
    EXPECT_EQ(outcome("SELECT 'scenario=rows:2'"), "[[1],[2]]");
}

TEST(Databricks, TheServiceMessagesAreCutLikeACell)
{
    for (auto const* scenario : { "long_failure", "long_http400" }) {
        auto text = outcome(std::string("SELECT 'scenario=") + scenario + "'");
        EXPECT_LE(text.size(), k_max_cell_bytes) << scenario;
        EXPECT_NE(text.find(std::string("7777") + std::string(k_cell_cut_marker)), std::string::npos) << scenario;
    }
    EXPECT_TRUE(outcome("SELECT 'scenario=long_failure'").ends_with(std::string(k_cell_cut_marker) + " (BAD_REQUEST)"));
    // The twin: a short message is kept whole.
    EXPECT_EQ(outcome("SELECT 'scenario=failed_code'"), "[TABLE_OR_VIEW_NOT_FOUND] nope (BAD_REQUEST)");
}

TEST(Databricks, AWrongCertificateIsRefused)
{
    standin();
    set_databricks_ca_bundle_for_tests("/etc/ssl/certs/ca-certificates.crt");
    auto text = outcome("SELECT 'scenario=rows:1'");
    standin().trust();
    EXPECT_TRUE(text.starts_with("Databricks injoignable : ")) << text;
}
