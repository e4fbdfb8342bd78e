#include <db/sql_guard.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace zv::db;

namespace {

constexpr char const* k_empty = "requête vide";
constexpr char const* k_semicolon = "une seule instruction par requête (« ; » au milieu)";

std::string first_word_refusal(std::string const& word)
{
    return "lecture seule : SELECT, WITH, TABLE ou VALUES en tête (reçu « " + word + " »)";
}

std::string call_refusal(std::string const& name)
{
    return "lecture seule : appel de « " + name + " » refusé (effet hors de la transaction)";
}

std::string databricks_call_refusal(std::string const& name)
{
    return "lecture seule : appel de « " + name + " » refusé (effet hors de la requête)";
}

std::string databricks_secret_refusal(std::string const& name)
{
    return "lecture seule : appel de « " + name + " » refusé (secret de l'espace de travail)";
}

// A statement and the verdict it should get.
struct Case {
    std::string sql;
    std::string expected;
};

// "=<text>" for an admitted statement, else the refusal.
std::string verdict(std::string const& sql, SqlDialect dialect = SqlDialect::postgres)
{
    auto checked = check_read_only_sql(sql, dialect);
    return checked ? "=" + *checked : checked.error().message;
}

} // namespace

TEST(SqlGuard, AdmitsOneReadingStatementAndRefusesTheRest)
{
    Case const cases[] = {
        { "", k_empty },
        { "   \t ", k_empty },
        { ";", k_empty },
        { " ;\n ; \r\n;", k_empty },
        { "\u3000\u00a0", k_empty },
        { "  SELECT 1 ;  ; ", "=SELECT 1" },
        { "select 1;;", "=select 1" },
        { "select 1;\u00a0", "=select 1" },
        { "SELECT 1; SELECT 2", k_semicolon },
        { "SELECT 1; DROP TABLE t", k_semicolon },
        { "DELETE FROM t; SELECT 1", k_semicolon },
        { "SELECT ';'", "=SELECT ';'" },
        { "SELECT 'it''s; fine'", "=SELECT 'it''s; fine'" },
        { "SELECT $$;$$", "=SELECT $$;$$" },
        { "SELECT $fn$ ; $fn$", "=SELECT $fn$ ; $fn$" },
        { "SELECT $fn$ ; $FN$; x", "=SELECT $fn$ ; $FN$; x" },
        // "$" continues an identifier there, as the server reads it: no quote opens.
        { "SELECT x$t$ ; $t$", k_semicolon },
        { "SELECT $é$ ; $é$", "=SELECT $é$ ; $é$" },
        { "SELECT 1 /* ; */ + 1", "=SELECT 1 /* ; */ + 1" },
        { "SELECT 1 /*/ ; */", "=SELECT 1 /*/ ; */" },
        { "SELECT \"a;b\" FROM t", "=SELECT \"a;b\" FROM t" },
        { "SELECT $1; SELECT 2", k_semicolon },
        { "SELECT $1x$ ; $1x$", k_semicolon },
        { "SELECT `a;b` FROM t", k_semicolon },
        { "SELECT 'a\\'; SELECT 1", k_semicolon },
        { "SELECT 1 -- note; more", "=SELECT 1 -- note; more" },
        { "SELECT 1 -- note\n; DROP TABLE t", k_semicolon },
        { "SELECT 'open; DROP TABLE t", "=SELECT 'open; DROP TABLE t" },
        { "SELECT $x$ open; DROP", "=SELECT $x$ open; DROP" },
        { "/* report */ SELECT 1", "=/* report */ SELECT 1" },
        { "-- title\nSELECT 1", "=-- title\nSELECT 1" },
        { "(SELECT 1)", "=(SELECT 1)" },
        { "((VALUES (1), (2)))", "=((VALUES (1), (2)))" },
        { "TABLE t", "=TABLE t" },
        { "Select 1", "=Select 1" },
        { "WITH x AS (SELECT 1) SELECT * FROM x", "=WITH x AS (SELECT 1) SELECT * FROM x" },
        { "\u2003values (1)", "=values (1)" },
        { "SELECTED 1", first_word_refusal("selected") },
        { "sélect 1", first_word_refusal("sélect") },
        { "SÉLECT 1", first_word_refusal("sÉlect") },
        { "select١ 1", first_word_refusal("select١") },
        { "INSERT INTO t VALUES (1)", first_word_refusal("insert") },
        { "EXPLAIN SELECT 1", first_word_refusal("explain") },
        { "SHOW ALL", first_word_refusal("show") },
        { "* FROM t", first_word_refusal("") },
        { "'x'", first_word_refusal("") },
        { "-- only a comment", first_word_refusal("") },
        { "/* unclosed SELECT", first_word_refusal("") },
        { "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
            "=WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(verdict(c.sql), c.expected) << c.sql;
}

TEST(SqlGuard, EscapeStringsEndWhereTheServerEndsThem)
{
    Case const cases[] = {
        { "SELECT E'\\''; DELETE FROM t WHERE id=2", k_semicolon },
        { "SELECT e'\\'' ; DROP TABLE t; SELECT ''", k_semicolon },
        { "SELECT E'a\\\\'; SELECT 1", k_semicolon },
        { "SELECT E'\\\\'", "=SELECT E'\\\\'" },
        { "SELECT E'it\\'s; fine'", "=SELECT E'it\\'s; fine'" },
        { "SELECT E'a''b; c'", "=SELECT E'a''b; c'" },
        { "SELECT (E'x;')", "=SELECT (E'x;')" },
        // Only a lone E starts one: a longer word ending in "e" is a name before a plain string.
        { "SELECT typee'\\'; x'", k_semicolon },
        { "SELECT U&'\\'; x'", k_semicolon },
        { "SELECT '\\'; x'", k_semicolon },
    };
    for (auto const& c : cases)
        EXPECT_EQ(verdict(c.sql), c.expected) << c.sql;
}

TEST(SqlGuard, NestedBlockCommentsEndWhereTheServerEndsThem)
{
    Case const cases[] = {
        // Closed at the first "*/", the rest would read as a string hiding what follows.
        { "SELECT /* /* */ 'x */ pg_terminate_backend(1) --'", call_refusal("pg_terminate_backend") },
        { "SELECT /* /* */ 'x */ lo_import('/etc/hostname') --'", call_refusal("lo_import") },
        { "SELECT /* /*/ */ 'x */ 1; DELETE FROM t --'", k_semicolon },
        { "SELECT /*/**/ 'x */ 1; DROP TABLE t --'", k_semicolon },
        { "SELECT /* a /* b /* c */ 'd */ 'e */ pg_read_file('/etc/passwd') --'", call_refusal("pg_read_file") },
        { "SELECT pg_switch_wal /* /* */ x */ ()", call_refusal("pg_switch_wal") },
        { "/* /* */ SELECT */ DELETE FROM t", first_word_refusal("delete") },
        { "-- c\rDELETE FROM t\nSELECT 1", first_word_refusal("delete") },
        // Allowed neighbours: harmless text, a call and a semicolon nested inside stay comments.
        { "SELECT /* a /* b */ c */ 1", "=SELECT /* a /* b */ c */ 1" },
        { "SELECT /* /* pg_terminate_backend(1); */ ; */ 'x */'",
            "=SELECT /* /* pg_terminate_backend(1); */ ; */ 'x */'" },
        { "/* /* note */ DELETE */ SELECT 1", "=/* /* note */ DELETE */ SELECT 1" },
        { "SELECT 2 /**/ * 3 /***/", "=SELECT 2 /**/ * 3 /***/" },
        // Never closed, the rest is comment to the server too: it answers a syntax error.
        { "SELECT 1 /* /* */ ; DROP TABLE t", "=SELECT 1 /* /* */ ; DROP TABLE t" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(verdict(c.sql), c.expected) << c.sql;
}

TEST(SqlGuard, CallsOfFunctionsWithSideEffectsAreRefusedByName)
{
    Case const cases[] = {
        { "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'app'", call_refusal("pg_terminate_backend") },
        { "SELECT PG_CANCEL_BACKEND (1)", call_refusal("PG_CANCEL_BACKEND") },
        { "SELECT pg_catalog.pg_reload_conf()", call_refusal("pg_reload_conf") },
        { "SELECT pg_switch_wal /* c */ -- d\n ()", call_refusal("pg_switch_wal") },
        { "SELECT \"pg_rotate_logfile\"()", call_refusal("pg_rotate_logfile") },
        { "SELECT \"pg_catalog\".\"lo_import\"('/etc/hostname')", call_refusal("lo_import") },
        { "SELECT lo_export(1, '/tmp/x')", call_refusal("lo_export") },
        { "SELECT * FROM pg_ls_dir('/')", call_refusal("pg_ls_dir") },
        { "SELECT pg_read_file('/etc/passwd')", call_refusal("pg_read_file") },
        { "SELECT pg_read_binary_file('/etc/passwd')", call_refusal("pg_read_binary_file") },
        { "SELECT pg_file_write('x', 'y', false)", call_refusal("pg_file_write") },
        { "SELECT dblink_exec('host=x', 'DROP TABLE t')", call_refusal("dblink_exec") },
        { "SELECT set_config('transaction_read_only', 'off', true)", call_refusal("set_config") },
        { "SELECT pg_advisory_lock(1)", call_refusal("pg_advisory_lock") },
        { "SELECT pg_try_advisory_xact_lock(1)", call_refusal("pg_try_advisory_xact_lock") },
        { "SELECT query_to_xml('SELECT pg_terminate_backend(1)', true, false, '')", call_refusal("query_to_xml") },
        { "SELECT U&\"\\0070g_terminate_backend\"(1)", call_refusal("pg_terminate_backend") },
        { "SELECT U&\"!+000070g_terminate_backend\" UESCAPE '!' (1)", call_refusal("pg_terminate_backend") },
        { "WITH x AS (SELECT 1) SELECT pg_sleep(0), pg_cancel_backend(1) FROM x", call_refusal("pg_cancel_backend") },
        // An identifier may hold "$": what follows is no dollar quote hiding the call.
        { "SELECT 1 AS a$x$, pg_terminate_backend(1) AS b$x$", call_refusal("pg_terminate_backend") },
        { "SELECT E'\\'', pg_terminate_backend(1) --'", call_refusal("pg_terminate_backend") },
        // The server ends a line comment at a carriage return too.
        { "SELECT 1 -- c\r, pg_terminate_backend(1)", call_refusal("pg_terminate_backend") },
        { "SELECT 1 -- c\r; DROP TABLE t", k_semicolon },
        // Allowed neighbours: the same names as text, columns or comments, and ordinary calls.
        { "SELECT 'pg_terminate_backend(1)'", "=SELECT 'pg_terminate_backend(1)'" },
        { "SELECT $$pg_read_file('/etc/passwd')$$", "=SELECT $$pg_read_file('/etc/passwd')$$" },
        { "SELECT E'\\' pg_reload_conf()'", "=SELECT E'\\' pg_reload_conf()'" },
        { "SELECT 1 -- pg_reload_conf()", "=SELECT 1 -- pg_reload_conf()" },
        { "SELECT /* lo_import(1) */ 1", "=SELECT /* lo_import(1) */ 1" },
        { "SELECT lo_import_count FROM stats", "=SELECT lo_import_count FROM stats" },
        { "SELECT \"lo_export\" FROM t", "=SELECT \"lo_export\" FROM t" },
        { "SELECT pid, usename FROM pg_stat_activity", "=SELECT pid, usename FROM pg_stat_activity" },
        { "SELECT count(*), lower(name), current_setting('timezone') FROM t",
            "=SELECT count(*), lower(name), current_setting('timezone') FROM t" },
        { "SELECT xlo_import(1)", "=SELECT xlo_import(1)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(verdict(c.sql), c.expected) << c.sql;
}

TEST(SqlGuard, DatabricksTextIsScannedAsDatabricksReadsIt)
{
    struct DialectCase {
        std::string sql;
        std::string postgres;
        std::string databricks;
    };
    DialectCase const cases[] = {
        // A backslash escapes the quote there, so the semicolons stand outside the text.
        { "SELECT '\\'' ; DROP TABLE t; -- '", "=SELECT '\\'' ; DROP TABLE t; -- '", k_semicolon },
        // "$" quotes nothing there.
        { "SELECT $a$ ; DROP TABLE t; $a$", "=SELECT $a$ ; DROP TABLE t; $a$", k_semicolon },
        { "SELECT 'a\\'b; c'", k_semicolon, "=SELECT 'a\\'b; c'" },
        { "SELECT 'x;y', \"a;b\"", "=SELECT 'x;y', \"a;b\"", "=SELECT 'x;y', \"a;b\"" },
        { "SELECT `a;b`", k_semicolon, k_semicolon },
        { "DROP TABLE t", first_word_refusal("drop"), first_word_refusal("drop") },
        // Both nest block comments.
        { "SELECT /* /* */ 'x */ 1; DROP TABLE t --'", k_semicolon, k_semicolon },
        { "SELECT /* a /* b */ ; */ 1", "=SELECT /* a /* b */ ; */ 1", "=SELECT /* a /* b */ ; */ 1" },
        // A hint is statement text there: its quotes quote, and a "/*+" opens no nested comment.
        { "SELECT /*+ '*/' */ 1; DROP TABLE t --'", "=SELECT /*+ '*/' */ 1; DROP TABLE t --'", k_semicolon },
        { "SELECT /* /*+ */ 'x */ 1; DROP TABLE t --'", k_semicolon, "=SELECT /* /*+ */ 'x */ 1; DROP TABLE t --'" },
        { "SELECT /*+ REPARTITION(4) */ a FROM t", "=SELECT /*+ REPARTITION(4) */ a FROM t",
            "=SELECT /*+ REPARTITION(4) */ a FROM t" },
        // There "*/" is one token, so no comment opens at its "/".
        { "SELECT 2 */* ; */ 3", "=SELECT 2 */* ; */ 3", k_semicolon },
        // Calls that reach another service, run the server's Java or read its storage.
        { "SELECT http_request(conn => 'c', method => 'GET', path => '/')",
            "=SELECT http_request(conn => 'c', method => 'GET', path => '/')", databricks_call_refusal("http_request") },
        { "SELECT ai_query('endpoint', name) FROM t", "=SELECT ai_query('endpoint', name) FROM t",
            databricks_call_refusal("ai_query") },
        { "SELECT AI_Summarize(body) FROM t", "=SELECT AI_Summarize(body) FROM t", databricks_call_refusal("AI_Summarize") },
        { "SELECT reflect('java.lang.Runtime', 'getRuntime')", "=SELECT reflect('java.lang.Runtime', 'getRuntime')",
            databricks_call_refusal("reflect") },
        { "SELECT java_method('java.util.UUID', 'randomUUID')", "=SELECT java_method('java.util.UUID', 'randomUUID')",
            databricks_call_refusal("java_method") },
        { "SELECT try_reflect('a', 'b')", "=SELECT try_reflect('a', 'b')", databricks_call_refusal("try_reflect") },
        { "SELECT * FROM read_files('s3://bucket/x.csv')", "=SELECT * FROM read_files('s3://bucket/x.csv')",
            databricks_call_refusal("read_files") },
        // Calls that hand the workspace's secrets to the reader, under any spelling.
        { "SELECT secret('scope', 'key')", "=SELECT secret('scope', 'key')", databricks_secret_refusal("secret") },
        { "SELECT Try_Secret('scope', 'key')", "=SELECT Try_Secret('scope', 'key')", databricks_secret_refusal("Try_Secret") },
        { "SELECT * FROM list_secrets()", "=SELECT * FROM list_secrets()", databricks_secret_refusal("list_secrets") },
        { "SELECT system.builtin.`secret` ('s', 'k')", "=SELECT system.builtin.`secret` ('s', 'k')",
            databricks_secret_refusal("secret") },
        { "SELECT IDENTIFIER('builtin.secret')('s', 'k')", "=SELECT IDENTIFIER('builtin.secret')('s', 'k')",
            databricks_secret_refusal("secret") },
        // Their allowed neighbours: a column, a table, a text or a comment named so, and other
        // functions that begin alike.
        { "SELECT secret, `secret`, 'secret(1)' FROM vault.secret -- secret('s', 'k')",
            "=SELECT secret, `secret`, 'secret(1)' FROM vault.secret -- secret('s', 'k')",
            "=SELECT secret, `secret`, 'secret(1)' FROM vault.secret -- secret('s', 'k')" },
        { "SELECT secrets_count(x), list_secret_names(y) FROM t", "=SELECT secrets_count(x), list_secret_names(y) FROM t",
            "=SELECT secrets_count(x), list_secret_names(y) FROM t" },
        // Under a qualified, quoted or commented-out spelling, or named by a text.
        { "SELECT system.builtin.ai_query /* x */ ('e', 'p')", "=SELECT system.builtin.ai_query /* x */ ('e', 'p')",
            databricks_call_refusal("ai_query") },
        { "SELECT `reflect`('a', 'b')", "=SELECT `reflect`('a', 'b')", databricks_call_refusal("reflect") },
        { "SELECT IDENTIFIER('builtin.reflect')('a', 'b')", "=SELECT IDENTIFIER('builtin.reflect')('a', 'b')",
            databricks_call_refusal("reflect") },
        { "SELECT IDENTIFIER('ref' || 'lect')('a', 'b')", "=SELECT IDENTIFIER('ref' || 'lect')('a', 'b')",
            databricks_call_refusal("identifier") },
        // A backslash keeps the text open there, so the name is text; a raw string keeps its
        // backslash, so the call after it is none.
        { "SELECT 'a\\', reflect('a', 'b') --'", "=SELECT 'a\\', reflect('a', 'b') --'",
            "=SELECT 'a\\', reflect('a', 'b') --'" },
        { "SELECT r'\\', reflect('a', 'b') --'", "=SELECT r'\\', reflect('a', 'b') --'",
            databricks_call_refusal("reflect") },
        // Allowed neighbours: the names as text, columns and comments, a table named by a text,
        // other names that begin alike, and a plain select.
        { "SELECT 'reflect(1)', `ai_query`, ai_query_count FROM t", "=SELECT 'reflect(1)', `ai_query`, ai_query_count FROM t",
            "=SELECT 'reflect(1)', `ai_query`, ai_query_count FROM t" },
        { "SELECT * FROM IDENTIFIER('main.sales.orders')", "=SELECT * FROM IDENTIFIER('main.sales.orders')",
            "=SELECT * FROM IDENTIFIER('main.sales.orders')" },
        { "SELECT aim(x), air(y) -- read_files('x')", "=SELECT aim(x), air(y) -- read_files('x')",
            "=SELECT aim(x), air(y) -- read_files('x')" },
        { "SELECT count(*), lower(name) FROM main.sales.orders", "=SELECT count(*), lower(name) FROM main.sales.orders",
            "=SELECT count(*), lower(name) FROM main.sales.orders" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(verdict(c.sql, SqlDialect::postgres), c.postgres) << c.sql;
        EXPECT_EQ(verdict(c.sql, SqlDialect::databricks), c.databricks) << c.sql;
    }
}

TEST(SqlGuard, TheWrapperAsksForOneRowMoreAndClosesATrailingComment)
{
    EXPECT_EQ(wrap_with_limit("select 1", 200), "SELECT * FROM (select 1\n) AS zentrova_q LIMIT 201");
    EXPECT_EQ(wrap_with_limit("select 1", 1), "SELECT * FROM (select 1\n) AS zentrova_q LIMIT 2");
    EXPECT_EQ(wrap_with_limit("select 1", 2000), "SELECT * FROM (select 1\n) AS zentrova_q LIMIT 2001");
    EXPECT_EQ(wrap_with_limit("SELECT 1 -- note; more", 200),
        "SELECT * FROM (SELECT 1 -- note; more\n) AS zentrova_q LIMIT 201");
}
