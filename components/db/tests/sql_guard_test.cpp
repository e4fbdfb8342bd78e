/*
 * Feeds SQL texts to the read-only guard and compares its verdict: the trimmed statement when
 * admitted, or the exact French refusal. The guard has to split text into strings, comments, names
 * and symbols just as the server would, because any difference could hide a second statement or a
 * forbidden call. Most tests are therefore tables that pair such texts with harmless neighbours
 * that must still pass. PostgreSQL is the default dialect, and one table runs each text under both
 * PostgreSQL and Databricks rules. The last test covers the wrapper that limits the number of
 * rows.
 */
#include <db/sql_guard.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace zv::db;

namespace {

// The refusals are spelled out here instead of being taken from the guard, so a change to its
// wording has to be made in both places.
constexpr char const* k_empty = "requête vide";
constexpr char const* k_semicolon = "une seule instruction par requête (« ; » au milieu)";

// The word is expected with its ASCII letters in lower case, and is empty when the statement does
// not begin with a word, as in "* FROM t".
std::string first_word_refusal(std::string const& word)
{
    return "lecture seule : SELECT, WITH, TABLE ou VALUES en tête (reçu « " + word + " »)";
}

// Unlike the first word, the name is expected in the spelling of the statement, without its
// quotes, schema or Unicode escapes: PG_CANCEL_BACKEND stays in capitals.
std::string call_refusal(std::string const& name)
{
    return "lecture seule : appel de « " + name + " » refusé (effet hors de la transaction)";
}

// Differs from the PostgreSQL text only in its last word, "requête" for "transaction", so a mix-up
// of dialects makes the comparison fail.
std::string databricks_call_refusal(std::string const& name)
{
    return "lecture seule : appel de « " + name + " » refusé (effet hors de la requête)";
}

// The path is expected without its backticks and without leading spaces.
std::string databricks_path_refusal(std::string const& path)
{
    return "lecture seule : lecture du chemin « " + path + " » refusée (fichiers hors du catalogue)";
}

std::string databricks_secret_refusal(std::string const& name)
{
    return "lecture seule : appel de « " + name + " » refusé (secret de l'espace de travail)";
}

// "Lo_Export": each word's first letter in capitals, a name the server would not fold.
std::string odd_case(std::string name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        // Only ASCII letters at the start or after "_" change; digits stay, so "crosstab2" becomes
        // "Crosstab2".
        if ((i == 0 || name[i - 1] == '_') && name[i] >= 'a' && name[i] <= 'z')
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    return name;
}

// U&"\0074s_rewrite": the name's first letter as a Unicode escape.
std::string unicode_escaped(std::string const& name)
{
    // A backslash, four hex digits and the terminator take 6 of the 8 bytes. The name must be
    // non-empty and start with an ASCII letter, or four digits would not be enough.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\%04x", static_cast<unsigned>(name[0]));
    return "U&\"" + std::string(escape) + name.substr(1) + "\"";
}

// A statement and the verdict it should get.
struct Case {
    std::string sql;
    std::string expected;
};

// "=<text>" for an admitted statement, else the refusal.
std::string verdict(std::string const& sql, SqlDialect dialect = SqlDialect::postgres)
{
    // On success the guard hands back the statement without outer white space and closing
    // semicolons: "  SELECT 1 ;  ; " gives "=SELECT 1". The "=" keeps an admitted text from being
    // mistaken for a refusal.
    auto checked = check_read_only_sql(sql, dialect);
    return checked ? "=" + *checked : checked.error().message;
}

} // namespace

// The checks have an order that the expected texts rely on: emptiness first, then a semicolon in
// the middle, then the first word. "DELETE FROM t; SELECT 1" is thus refused for its semicolon and
// not for DELETE.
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
    // Unclosed strings are admitted with their semicolons, since the server would read the rest as
    // text too and answer a syntax error. The WITH row holding a DELETE passes because only the
    // leading word is judged; a read-only transaction is what stops such a write.
    for (auto const& c : cases)
        EXPECT_EQ(verdict(c.sql), c.expected) << c.sql;
}

// A backslash escapes the next character only in a string prefixed by E. Getting this wrong moves
// the end of the string, and with it decides whether a semicolon is text or separates two
// statements.
TEST(SqlGuard, EscapeStringsEndWhereTheServerEndsThem)
{
    // The backslashes are doubled for C++. In the first row the server sees E'\'' and takes the
    // middle quote as escaped, so the third one closes the string and the semicolon stands
    // outside. In the third row E'a\\' holds an escaped backslash, so the next quote does close
    // it. In the plain string '\' the backslash is an ordinary character and the second quote ends
    // it.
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

// PostgreSQL counts the depth of block comments, so a scanner that stopped at the first closing
// mark would judge different text from what the server runs.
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

// A call is a refused name followed by an opening parenthesis, with spaces and comments allowed in
// between. The name is compared whole, without regard to case, and after quotes and escapes are
// resolved.
TEST(SqlGuard, CallsOfFunctionsWithSideEffectsAreRefusedByName)
{
    // A schema before the name does not matter, since its last part is what counts:
    // pg_catalog.pg_reload_conf is refused as pg_reload_conf. With several calls in a statement,
    // harmless ones are passed over, as pg_sleep is before pg_cancel_backend. Among the
    // neighbours, xlo_import and lo_import_count show that part of a name is not enough for a
    // refusal.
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

// The guard does not look into string arguments, so it cannot judge a query passed as text.
// Refusing the function that would run it makes the content irrelevant.
TEST(SqlGuard, FunctionsRunningAQueryGivenAsTextAreRefusedWhateverTheirArguments)
{
    // Inside such a text any refused name may hide, split with "||"; the function itself is refused.
    std::string const runners[]
        = { "ts_rewrite", "ts_stat", "crosstab", "crosstab2", "crosstab3", "crosstab4", "connectby", "dblink",
              "dblink_exec", "dblink_send_query", "query_to_xml", "query_to_xml_and_xmlschema", "cursor_to_xml",
              "xpath_table", "table_to_xml", "schema_to_xml", "database_to_xml_and_xmlschema", "pg_background_launch" };
    for (auto const& name : runners) {
        // Quoted names keep their capitals on the server, yet the guard compares without case and
        // refuses "Ts_Rewrite" too. The refusal repeats that spelling, hence the separate
        // variable.
        auto upper = odd_case(name);
        // The row without a call parenthesis relies on PostgreSQL's attribute notation, where
        // (value).f means f(value). The last row splits a forbidden name over two literals joined
        // by "||", which no search of the text would find, and still expects the runner's own name
        // in the refusal.
        Case const cases[] = {
            { "SELECT * FROM " + name + "('SELECT 1')", call_refusal(name) },
            { "SELECT * FROM public." + name + " ('SELECT 1', 2)", call_refusal(name) },
            { "SELECT * FROM pg_catalog . \"" + name + "\" /* c */ ('x')", call_refusal(name) },
            { "SELECT \"" + upper + "\"('x')", call_refusal(upper) },
            { "SELECT " + unicode_escaped(name) + "('x')", call_refusal(name) },
            { "SELECT ('SELECT 1'::text)." + name, call_refusal(name) },
            { "SELECT * FROM " + name + "('SELECT pg_termi' || 'nate_backend(1)', 'x')", call_refusal(name) },
        };
        for (auto const& c : cases)
            EXPECT_EQ(verdict(c.sql), c.expected) << c.sql;
    }
    // Allowed neighbours: the text-search functions that run nothing, and the names as columns or text.
    Case const twins[] = {
        { "SELECT to_tsquery('a & b')", "=SELECT to_tsquery('a & b')" },
        { "SELECT ts_rank(to_tsvector('a b'), to_tsquery('a')), ts_headline('a b', 'a')",
            "=SELECT ts_rank(to_tsvector('a b'), to_tsquery('a')), ts_headline('a b', 'a')" },
        { "SELECT crosstab, t.connectby, 'ts_rewrite(1)' FROM t",
            "=SELECT crosstab, t.connectby, 'ts_rewrite(1)' FROM t" },
        { "SELECT xml_is_well_formed('<a/>'), ts_stats_count(1)",
            "=SELECT xml_is_well_formed('<a/>'), ts_stats_count(1)" },
    };
    for (auto const& c : twins)
        EXPECT_EQ(verdict(c.sql), c.expected) << c.sql;
}

// Each name goes through the same set of spellings, so a function added to the list is tested
// plain, qualified, quoted, escaped and in attribute notation at once.
TEST(SqlGuard, ServerEffectsAreRefusedUnderEverySpellingAndInsideAQueryText)
{
    // Each name needs more than four characters, because the last row below cuts it after the
    // fourth.
    std::string const names[] = { "lo_export", "lo_import", "pg_file_write", "pg_reload_conf", "pg_read_file",
        "pg_read_binary_file", "pg_ls_dir", "pg_terminate_backend", "pg_cancel_backend" };
    for (auto const& name : names) {
        auto odd = odd_case(name);
        // For "lo_export" the last row builds 'SELECT lo_e' || 'xport(1), 1, 2'. The full name
        // never appears, so the refusal has to name crosstab, the function that would run the
        // joined text.
        Case const cases[] = {
            { "SELECT " + name + "(1)", call_refusal(name) },
            { "SELECT pg_catalog." + name + "(1)", call_refusal(name) },
            { "SELECT \"pg_catalog\".\"" + odd + "\" (1)", call_refusal(odd) },
            { "SELECT " + unicode_escaped(name) + "(1)", call_refusal(name) },
            // A field of a parenthesised or subscripted value is a call of its function.
            { "SELECT (pid)." + name + " FROM pg_stat_activity", call_refusal(name) },
            { "SELECT a[1] . /* c */ \"" + name + "\" FROM t", call_refusal(name) },
            { "SELECT * FROM crosstab('SELECT " + name.substr(0, 4) + "' || '" + name.substr(4) + "(1), 1, 2')",
                call_refusal("crosstab") },
        };
        // Streaming the SQL into the failure message tells which of the generated rows went wrong,
        // as the loop gives them no other label.
        for (auto const& c : cases)
            EXPECT_EQ(verdict(c.sql), c.expected) << c.sql;
    }
    // Allowed neighbours: a column of a table or of a composite value named alike, and fields of
    // a parenthesised value that name no such function.
    Case const twins[] = {
        { "SELECT t.pg_read_file, s.lo_export FROM t, s", "=SELECT t.pg_read_file, s.lo_export FROM t, s" },
        { "SELECT (r).f1, (a[1]).name, (x).pg_reader FROM t", "=SELECT (r).f1, (a[1]).name, (x).pg_reader FROM t" },
        { "SELECT (1).x, count(*) FROM t", "=SELECT (1).x, count(*) FROM t" },
    };
    for (auto const& c : twins)
        EXPECT_EQ(verdict(c.sql), c.expected) << c.sql;
}

// Two separate limits are tested: one on the bytes sent, and one on long runs of touching signs,
// which are refused although they stay within the first.
TEST(SqlGuard, AStatementPastTheCapOrSlowToLexIsRefused)
{
    // The frame takes 9 bytes, 8 for "SELECT '" and 1 for the closing quote, so the result has
    // exactly the size asked for. A size under 9 would wrap around, as it is unsigned.
    auto filled = [](size_t bytes) { return "SELECT '" + std::string(bytes - 9, 'x') + "'"; };
    // The cap is inclusive: a statement of exactly this size passes and one byte more is refused,
    // whatever the dialect.
    auto at_cap = filled(k_max_statement_bytes);
    ASSERT_EQ(at_cap.size(), k_max_statement_bytes);
    EXPECT_EQ(verdict(at_cap), "=" + at_cap);
    EXPECT_EQ(verdict(filled(k_max_statement_bytes + 1)), std::string(k_statement_too_long));
    EXPECT_EQ(verdict(filled(k_max_statement_bytes + 1), SqlDialect::databricks), std::string(k_statement_too_long));
    // White space past the cap counts too: the cap is on what was sent.
    EXPECT_EQ(verdict("SELECT 1" + std::string(k_max_statement_bytes, ' ')), std::string(k_statement_too_long));

    // 20000 rounds give 80000 bytes of touching comments, 40000 of signs and 100000 of spaced
    // comments. The spaced text is the longest and must still be admitted, so a cap below 100009
    // bytes would break that check for another reason. Its expected text is one character shorter
    // because the guard trims the final space.
    std::string comments, spaced, signs;
    for (int i = 0; i < 20000; ++i) {
        comments += "/**/";
        spaced += "/**/ ";
        signs += "+-";
    }
    // One message serves both kinds of run, comments and operators, so the two checks below share
    // it.
    std::string const slow = "requête trop lente à analyser pour le serveur : de longues suites de signes collés "
                             "(« /**/ », « +- ») — les séparer par des espaces";
    EXPECT_EQ(verdict("SELECT 1 " + comments), slow);
    EXPECT_EQ(verdict("SELECT 1 " + signs + "1"), slow);
    // The same comments apart, and a long rule of dashes in a line comment, are read at once.
    EXPECT_EQ(verdict("SELECT 1 " + spaced), "=SELECT 1 " + spaced.substr(0, spaced.size() - 1));
    // The 5000 dashes lie inside a line comment, where they form no operators, so the limit on
    // runs must not count them.
    auto rule = "SELECT 1 -- " + std::string(5000, '-');
    EXPECT_EQ(verdict(rule), "=" + rule);
}

// The same characters can split differently in the two dialects, so a text that is one statement
// to PostgreSQL may be two to Databricks, and the reverse.
TEST(SqlGuard, DatabricksTextIsScannedAsDatabricksReadsIt)
{
    // Each row states both verdicts. Where only the Databricks one is a refusal, the PostgreSQL
    // column also checks that the Databricks names and path rules do not leak into the default
    // dialect.
    struct DialectCase {
        std::string sql;
        std::string postgres;
        std::string databricks;
    };
    // In the first row PostgreSQL reads '' after the backslash as a doubled quote and stays in the
    // string up to the last quote, so all is text. Databricks takes \' as an escaped quote, closes
    // at the next one, and finds the semicolons outside. For IDENTIFIER with a single literal, the
    // name in the text is judged: 'builtin.reflect' is refused as reflect and 'main.sales.orders'
    // passes. With a text joined by "||" that is then called, the name is not worked out and
    // IDENTIFIER itself is refused.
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
            "=SELECT http_request(conn => 'c', method => 'GET', path => '/')",
            databricks_call_refusal("http_request") },
        { "SELECT ai_query('endpoint', name) FROM t", "=SELECT ai_query('endpoint', name) FROM t",
            databricks_call_refusal("ai_query") },
        { "SELECT AI_Summarize(body) FROM t", "=SELECT AI_Summarize(body) FROM t",
            databricks_call_refusal("AI_Summarize") },
        { "SELECT reflect('java.lang.Runtime', 'getRuntime')", "=SELECT reflect('java.lang.Runtime', 'getRuntime')",
            databricks_call_refusal("reflect") },
        { "SELECT java_method('java.util.UUID', 'randomUUID')", "=SELECT java_method('java.util.UUID', 'randomUUID')",
            databricks_call_refusal("java_method") },
        { "SELECT try_reflect('a', 'b')", "=SELECT try_reflect('a', 'b')", databricks_call_refusal("try_reflect") },
        { "SELECT * FROM read_files('s3://bucket/x.csv')", "=SELECT * FROM read_files('s3://bucket/x.csv')",
            databricks_call_refusal("read_files") },
        // Calls that hand the workspace's secrets to the reader, under any spelling.
        { "SELECT secret('scope', 'key')", "=SELECT secret('scope', 'key')", databricks_secret_refusal("secret") },
        { "SELECT Try_Secret('scope', 'key')", "=SELECT Try_Secret('scope', 'key')",
            databricks_secret_refusal("Try_Secret") },
        { "SELECT * FROM list_secrets()", "=SELECT * FROM list_secrets()", databricks_secret_refusal("list_secrets") },
        { "SELECT system.builtin.`secret` ('s', 'k')", "=SELECT system.builtin.`secret` ('s', 'k')",
            databricks_secret_refusal("secret") },
        { "SELECT IDENTIFIER('builtin.secret')('s', 'k')", "=SELECT IDENTIFIER('builtin.secret')('s', 'k')",
            databricks_secret_refusal("secret") },
        // Sources past the warehouse: another database, vector search, message streams.
        { "SELECT * FROM remote_query('pg', database => 'x', query => 'SELECT 1')",
            "=SELECT * FROM remote_query('pg', database => 'x', query => 'SELECT 1')",
            databricks_call_refusal("remote_query") },
        { "SELECT * FROM vector_search(index => 'i', query => 'q')",
            "=SELECT * FROM vector_search(index => 'i', query => 'q')", databricks_call_refusal("vector_search") },
        { "SELECT * FROM STREAM read_kafka(bootstrapServers => 'h:9092')",
            "=SELECT * FROM STREAM read_kafka(bootstrapServers => 'h:9092')", databricks_call_refusal("read_kafka") },
        { "SELECT * FROM Read_Kinesis(streamName => 's')", "=SELECT * FROM Read_Kinesis(streamName => 's')",
            databricks_call_refusal("Read_Kinesis") },
        { "SELECT * FROM system.builtin.read_pubsub(subscriptionId => 's')",
            "=SELECT * FROM system.builtin.read_pubsub(subscriptionId => 's')",
            databricks_call_refusal("read_pubsub") },
        { "SELECT * FROM `read_pulsar`(topic => 't')", "=SELECT * FROM `read_pulsar`(topic => 't')",
            databricks_call_refusal("read_pulsar") },
        // Tables read by their path, under a scheme or from the root.
        { "SELECT * FROM csv.`/Volumes/main/raw/files/x.csv`", "=SELECT * FROM csv.`/Volumes/main/raw/files/x.csv`",
            databricks_path_refusal("/Volumes/main/raw/files/x.csv") },
        { "SELECT * FROM delta.`s3://bucket/table`", "=SELECT * FROM delta.`s3://bucket/table`",
            databricks_path_refusal("s3://bucket/table") },
        { "SELECT * FROM `parquet`.` dbfs:/tmp/p`", "=SELECT * FROM `parquet`.` dbfs:/tmp/p`",
            databricks_path_refusal("dbfs:/tmp/p") },
        { "SELECT * FROM json.`abfss://c@a.dfs.core.windows.net/d`",
            "=SELECT * FROM json.`abfss://c@a.dfs.core.windows.net/d`",
            databricks_path_refusal("abfss://c@a.dfs.core.windows.net/d") },
        { "SELECT * FROM IDENTIFIER('csv.`/Volumes/a.csv`')", "=SELECT * FROM IDENTIFIER('csv.`/Volumes/a.csv`')",
            databricks_path_refusal("/Volumes/a.csv") },
        // Their neighbours: a catalog table, a name holding a slash inside, a path as text.
        { "SELECT * FROM main.sales.orders", "=SELECT * FROM main.sales.orders", "=SELECT * FROM main.sales.orders" },
        { "SELECT price / qty AS `price/qty`, 'csv.`/x`' FROM main.`sales`.orders",
            "=SELECT price / qty AS `price/qty`, 'csv.`/x`' FROM main.`sales`.orders",
            "=SELECT price / qty AS `price/qty`, 'csv.`/x`' FROM main.`sales`.orders" },
        { "SELECT reader, read_count(x) FROM t", "=SELECT reader, read_count(x) FROM t",
            "=SELECT reader, read_count(x) FROM t" },
        // Their allowed neighbours: a column, a table, a text or a comment named so, and other
        // functions that begin alike.
        { "SELECT secret, `secret`, 'secret(1)' FROM vault.secret -- secret('s', 'k')",
            "=SELECT secret, `secret`, 'secret(1)' FROM vault.secret -- secret('s', 'k')",
            "=SELECT secret, `secret`, 'secret(1)' FROM vault.secret -- secret('s', 'k')" },
        { "SELECT secrets_count(x), list_secret_names(y) FROM t",
            "=SELECT secrets_count(x), list_secret_names(y) FROM t",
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
        { "SELECT 'reflect(1)', `ai_query`, ai_query_count FROM t",
            "=SELECT 'reflect(1)', `ai_query`, ai_query_count FROM t",
            "=SELECT 'reflect(1)', `ai_query`, ai_query_count FROM t" },
        { "SELECT * FROM IDENTIFIER('main.sales.orders')", "=SELECT * FROM IDENTIFIER('main.sales.orders')",
            "=SELECT * FROM IDENTIFIER('main.sales.orders')" },
        { "SELECT aim(x), air(y) -- read_files('x')", "=SELECT aim(x), air(y) -- read_files('x')",
            "=SELECT aim(x), air(y) -- read_files('x')" },
        { "SELECT count(*), lower(name) FROM main.sales.orders", "=SELECT count(*), lower(name) FROM main.sales.orders",
            "=SELECT count(*), lower(name) FROM main.sales.orders" },
    };
    // Both verdicts come from the same text, so a failure in only one of them points to the rules
    // of that dialect.
    for (auto const& c : cases) {
        EXPECT_EQ(verdict(c.sql, SqlDialect::postgres), c.postgres) << c.sql;
        EXPECT_EQ(verdict(c.sql, SqlDialect::databricks), c.databricks) << c.sql;
    }
}

// The wrapper puts the statement in a subquery, so it expects text the guard has already stripped
// of its closing semicolon; one left inside the parentheses would be a syntax error.
TEST(SqlGuard, TheWrapperAsksForOneRowMoreAndClosesATrailingComment)
{
    // A limit of 200 becomes LIMIT 201: if 201 rows come back there are more than the 200 asked
    // for, which exactly 200 rows could not tell.
    EXPECT_EQ(wrap_with_limit("select 1", 200), "SELECT * FROM (select 1\n) AS zentrova_q LIMIT 201");
    EXPECT_EQ(wrap_with_limit("select 1", 1), "SELECT * FROM (select 1\n) AS zentrova_q LIMIT 2");
    EXPECT_EQ(wrap_with_limit("select 1", 2000), "SELECT * FROM (select 1\n) AS zentrova_q LIMIT 2001");
    // The line break before the parenthesis ends the "--" comment. On the same line, ") AS
    // zentrova_q LIMIT 201" would be part of the comment and the subquery would never close.
    EXPECT_EQ(wrap_with_limit("SELECT 1 -- note; more", 200),
        "SELECT * FROM (SELECT 1 -- note; more\n) AS zentrova_q LIMIT 201");
}
