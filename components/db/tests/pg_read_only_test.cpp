// What a read-only transaction does not stop on its own, against the real server: calls with
// effects outside it, roles whose rights reach past it, and replies without a byte bound.
#include <db/pg_queries.hpp>
#include <db/pg_session.hpp>
#include <db/sql_guard.hpp>

#include "pg_servers.hpp"

#include <core/json/writer.hpp>
#include <core/utf8.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>

using namespace zv::db;
using zv::db::testing::pg_servers;
using zv::db::testing::reader_on;

namespace {

Connection owner() { return reader_on(pg_servers().plain, TlsMode::disable); }

Connection superuser(bool confirmed)
{
    auto c = owner();
    c.id = "admin";
    c.user = "postgres";
    c.password = "zv-superuser-pw";
    c.privileged_confirmed = confirmed;
    return c;
}

Connection signaller()
{
    auto c = owner();
    c.id = "signal";
    c.user = "zv_signaller";
    c.password = "signaller-pw";
    return c;
}

Connection role(std::string id, std::string user, std::string password, bool confirmed = false)
{
    auto c = owner();
    c.id = std::move(id);
    c.user = std::move(user);
    c.password = std::move(password);
    c.privileged_confirmed = confirmed;
    return c;
}

std::string refused_call(std::string const& name)
{
    return "lecture seule : appel de « " + name + " » refusé (effet hors de la transaction)";
}

std::string json_of(zv::json::Value const& v)
{
    zv::json::Writer w;
    w.value(v);
    return w.take();
}

// The server's process of a session, as text; empty when it cannot be read.
std::string backend_pid(PgSession& session)
{
    auto rows = session.query("SELECT pg_backend_pid()::text");
    return rows && !rows->rows.empty() ? rows->rows[0][0].value_or("") : "";
}

// A word no other run of the tests writes.
std::string fresh_marker(std::string const& what)
{
    return "zv-" + what + "-" + std::to_string(std::random_device {}() % 1000000000);
}

// Polls `holds` for up to a minute: a loaded machine may take its time.
bool eventually(std::function<bool()> const& holds)
{
    for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
        if (holds())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return holds();
}

// The first cell of a statement run on its own session, past the guard; none when it fails.
std::optional<std::string> raw_cell(Connection const& connection, std::string const& sql)
{
    auto session = pg_connect(connection);
    if (!session)
        return std::nullopt;
    auto rows = session->query(sql);
    if (!rows)
        ADD_FAILURE() << sql << ": " << rows.error().message;
    if (!rows || rows->rows.empty() || rows->rows[0].empty())
        return std::nullopt;
    return rows->rows[0][0].value_or("");
}

} // namespace

TEST(PgReadOnly, SideEffectCallsAreRefusedForTheOwnerAndTheSuperuserAlike)
{
    struct Call {
        std::string sql;
        std::string name;
    };
    Call const calls[] = {
        { "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'app'", "pg_terminate_backend" },
        { "SELECT pg_cancel_backend(pg_backend_pid())", "pg_cancel_backend" },
        { "SELECT lo_import('/etc/hostname')", "lo_import" },
        { "SELECT lo_export(1, '/tmp/zv-written-by-the-server')", "lo_export" },
        { "SELECT pg_read_file('/etc/hostname')", "pg_read_file" },
        { "SELECT * FROM pg_ls_dir('/')", "pg_ls_dir" },
        { "SELECT pg_reload_conf()", "pg_reload_conf" },
        { "SELECT pg_switch_wal()", "pg_switch_wal" },
        { "SELECT pg_rotate_logfile()", "pg_rotate_logfile" },
        { "SELECT set_config('statement_timeout', '0', false)", "set_config" },
        { "SELECT pg_advisory_lock(42)", "pg_advisory_lock" },
        { "SELECT pg_catalog.\"pg_stat_file\"('/etc/hostname')", "pg_stat_file" },
        { "SELECT query_to_xml('SELECT pg_reload_conf()', true, false, '')", "query_to_xml" },
        { "SELECT /* /* */ 'x */ lo_import('/etc/hostname') --'", "lo_import" },
    };
    for (auto const& role : { owner(), superuser(true) }) {
        for (auto const& call : calls) {
            auto result = pg_select(role, call.sql, 200);
            ASSERT_FALSE(result) << role.user << ": " << call.sql;
            EXPECT_EQ(result.error().message, refused_call(call.name)) << role.user << ": " << call.sql;
        }
        // The twin: the same catalogs read without a call still answer.
        auto read = pg_select(role, "SELECT count(*) >= 1 FROM pg_stat_activity WHERE pid = pg_backend_pid()", 200);
        ASSERT_TRUE(read) << role.user << ": " << read.error().message;
        EXPECT_EQ(json_of(zv::json::Value(read->rows.at(0))), "[true]") << role.user;
    }
}

TEST(PgReadOnly, AnotherLiveSessionSurvivesTheOwnersTerminateCall)
{
    auto victim = pg_connect(owner());
    ASSERT_TRUE(victim) << victim.error().message;
    auto pid = backend_pid(*victim);
    ASSERT_FALSE(pid.empty());

    auto kill = pg_select(owner(), "SELECT pg_terminate_backend(" + pid + ")", 200);
    ASSERT_FALSE(kill);
    EXPECT_EQ(kill.error().message, refused_call("pg_terminate_backend"));
    auto qualified = pg_select(owner(), "SELECT \"pg_catalog\".pg_terminate_backend /* x */ (" + pid + ")", 200);
    EXPECT_FALSE(qualified);
    // The server nests comments: ended at the first "*/", the call would sit in a string.
    auto nested = pg_select(owner(), "SELECT /* /* */ 'x */ pg_terminate_backend(" + pid + ") --'", 200);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, refused_call("pg_terminate_backend"));

    auto alive = victim->query("SELECT 1");
    ASSERT_TRUE(alive) << alive.error().message;
    auto seen = pg_select(owner(), "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid, 200);
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(json_of(zv::json::Value(seen->rows.at(0))), "[1]");

    // The twin: the same comment around a harmless value is read by the server as the guard reads it.
    auto harmless = pg_select(owner(), "SELECT /* /* */ 'x */ 7 AS n --'", 200);
    ASSERT_TRUE(harmless) << harmless.error().message;
    EXPECT_EQ(harmless->columns, (std::vector<std::string> { "n" }));
    EXPECT_EQ(json_of(zv::json::Value(harmless->rows.at(0))), "[7]");
}

TEST(PgReadOnly, ARoleWhoseRightsReachPastTheTransactionIsNamedAndNeedsConsent)
{
    auto plain = pg_server_info(owner());
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_TRUE(plain->read_only);
    EXPECT_TRUE(plain->privileges.empty());

    auto admin = pg_server_info(superuser(false));
    ASSERT_TRUE(admin) << admin.error().message;
    EXPECT_FALSE(admin->read_only);
    EXPECT_EQ(admin->privileges,
        (std::vector<std::string> { "superuser", "pg_execute_server_program", "pg_read_server_files",
            "pg_signal_backend", "pg_write_server_files" }));

    auto signal = pg_server_info(signaller());
    ASSERT_TRUE(signal) << signal.error().message;
    EXPECT_FALSE(signal->read_only);
    EXPECT_EQ(signal->privileges, (std::vector<std::string> { "pg_signal_backend" }));

    auto refused = pg_select(superuser(false), "SELECT 1", 200);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
        "connexion « admin » : le rôle « postgres » n'est pas en lecture seule de fait (superuser, "
        "pg_execute_server_program, pg_read_server_files, pg_signal_backend, pg_write_server_files) : la confirmer "
        "dans Réglages › Connexions, ou enregistrer un rôle de lecture seule");
    EXPECT_FALSE(pg_select(signaller(), "SELECT 1", 200));
    auto confirmed = pg_select(superuser(true), "SELECT 1 AS one", 200);
    ASSERT_TRUE(confirmed) << confirmed.error().message;
    EXPECT_EQ(json_of(zv::json::Value(confirmed->rows.at(0))), "[1]");
}

TEST(PgReadOnly, AHundredMebibyteCellIsCutOnTheServer)
{
    auto result = pg_select(owner(),
        "SELECT pg_catalog.convert_to(pg_catalog.repeat('xxxxxxxxxxxxxxxx', 6553600), 'UTF8') AS big, 7 AS n", 200);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->truncated) << "the cell's end is left out";
    EXPECT_EQ(result->types, (std::vector<std::string> { "bytea", "int4" }));
    ASSERT_EQ(result->rows.size(), 1u);
    auto const& big = result->rows[0][0].as_string();
    EXPECT_EQ(big.size(), k_max_cell_bytes + k_cell_cut_marker.size());
    EXPECT_EQ(big.find_first_not_of("\\x78"), k_max_cell_bytes);
    EXPECT_TRUE(big.starts_with("\\x7878"));
    EXPECT_TRUE(big.ends_with(k_cell_cut_marker));
    EXPECT_EQ(json_of(result->rows[0][1]), "7");
}

TEST(PgReadOnly, CellsAreCutAtACharacterAndKeepTheirOwnText)
{
    auto result = pg_select(owner(),
        "SELECT pg_catalog.repeat('é', 70000) AS long, pg_catalog.repeat('x', 65536) AS fits, NULL::text AS nothing,"
        " ROW(NULL, NULL) AS empty_row, 'a'::char(3) AS padded, '10.0.0.1'::inet AS address, 12.50::numeric AS n,"
        " ARRAY[1, 2] AS list, NULL::bytea AS no_bytes",
        200);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->truncated);
    ASSERT_EQ(result->rows.size(), 1u);
    auto const& row = result->rows[0];
    auto const& cut = row[0].as_string();
    EXPECT_TRUE(cut.ends_with(k_cell_cut_marker));
    EXPECT_LE(cut.size(), k_max_cell_bytes + k_cell_cut_marker.size());
    EXPECT_TRUE(zv::is_valid_utf8(cut));
    EXPECT_EQ(row[1].as_string().size(), 65536u) << "a value of exactly the cap is whole";
    EXPECT_EQ(json_of(zv::json::Value(std::vector<zv::json::Value>(row.begin() + 2, row.end()))),
        R"j([null,"(,)","a  ","10.0.0.1",12.5,"{1,2}",null])j");

    // The twin: cells of up to the cap leave the answer whole.
    auto whole = pg_select(owner(),
        "SELECT pg_catalog.repeat('x', 65536) AS fits, pg_catalog.repeat('é', 100) AS short,"
        " pg_catalog.decode(pg_catalog.repeat('ab', 100), 'hex') AS bytes",
        200);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_FALSE(whole->truncated);
    ASSERT_EQ(whole->rows.size(), 1u);
    EXPECT_EQ(whole->rows[0][0].as_string().size(), 65536u);
}

TEST(PgReadOnly, AWideSelectStopsAtTheReplyCap)
{
    auto wide = pg_select(owner(),
        "SELECT n, pg_catalog.repeat('x', 5000) AS a, pg_catalog.repeat('y', 5000) AS b"
        " FROM pg_catalog.generate_series(1, 2000) AS n",
        2000);
    ASSERT_TRUE(wide) << wide.error().message;
    EXPECT_TRUE(wide->truncated);
    EXPECT_GT(wide->rows.size(), 100u);
    EXPECT_LT(wide->rows.size(), 2000u);
    EXPECT_LE(zv::json::to_text(*wide).size(), k_max_reply_bytes + 64 * 1024);
    EXPECT_EQ(wide->rows.back()[1].as_string().size(), 5000u) << "rows kept are whole";

    // The twin: the same count of narrow rows is whole, and the session was usable after the cut.
    auto narrow = pg_select(owner(), "SELECT n FROM pg_catalog.generate_series(1, 2000) AS n", 2000);
    ASSERT_TRUE(narrow) << narrow.error().message;
    EXPECT_FALSE(narrow->truncated);
    EXPECT_EQ(narrow->rows.size(), 2000u);
}

TEST(PgReadOnly, IntegersPastTwoToTheFiftyThreeArriveAsExactText)
{
    auto result = pg_select(owner(),
        "SELECT 9223372036854775807::int8, (-9223372036854775808)::int8, 9007199254740993::int8,"
        " 9007199254740991::int8, 123456789012345678901234567890::numeric",
        200);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(json_of(zv::json::Value(result->rows.at(0))),
        R"(["9223372036854775807","-9223372036854775808","9007199254740993",9007199254740991,"123456789012345678901234567890"])");
}

TEST(PgReadOnly, AServerErrorIsCutLikeACellBeforeItIsKept)
{
    // The server echoes the whole 100 MB value in its message.
    auto huge = pg_select(owner(), "SELECT pg_catalog.repeat('7', 100000000)::int", 200);
    ASSERT_FALSE(huge);
    auto const& text = huge.error().message;
    EXPECT_LE(text.size(), k_max_cell_bytes);
    EXPECT_TRUE(text.starts_with("value \"7777")) << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with(std::string(k_cell_cut_marker) + " (22003)")) << text.substr(text.size() - 80);
    EXPECT_TRUE(zv::is_valid_utf8(text));

    // The twin: a short error is kept whole, and the session's next statement is unaffected.
    auto short_error = pg_select(owner(), "SELECT '12x'::int", 200);
    ASSERT_FALSE(short_error);
    EXPECT_EQ(short_error.error().message, "invalid input syntax for type integer: \"12x\" (22P02)");
    auto after = pg_select(owner(), "SELECT 1 AS n", 200);
    ASSERT_TRUE(after) << after.error().message;
}

TEST(PgReadOnly, AViewRunsWithTheRolesOwnRightsAsTheTestSays)
{
    auto effects = role("effects", "zv_effects", "effects-pw");
    auto info = pg_server_info(effects);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_TRUE(info->read_only);
    EXPECT_EQ(info->note, std::string(k_pg_rights_note));

    // The view calls what the guard refuses by name: it ends the role's other session, as said.
    auto other = pg_connect(effects);
    ASSERT_TRUE(other) << other.error().message;
    auto ended = pg_select(effects, "SELECT count(*) AS n FROM zz_effects.v_kill", 200);
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_EQ(json_of(zv::json::Value(ended->rows.at(0))), "[1]");
    auto after = other->query("SELECT 1");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "terminating connection due to administrator command (57P01)");
}

TEST(PgReadOnly, AStatementReadingAnotherServerWaitsForConsent)
{
    auto remote = role("remote", "zv_remote", "remote-pw");
    auto info = pg_server_info(remote);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_FALSE(info->read_only);
    EXPECT_EQ(info->privileges, (std::vector<std::string> { "postgres_fdw" }));

    auto refused = [](std::string const& table) {
        return "connexion « remote » : le rôle « zv_remote » lirait la table externe « " + table
            + " » d'un autre serveur (postgres_fdw), dont la transaction n'est pas en lecture seule : la confirmer "
              "dans Réglages › Connexions, ou enregistrer un rôle de lecture seule";
    };
    struct Case {
        Connection connection;
        std::string sql;
        std::string expected;
    };
    Case const cases[] = {
        { remote, "SELECT name FROM zz_effects.remote_customers ORDER BY id", refused("zz_effects.remote_customers") },
        { remote, "SELECT * FROM zz_effects.remote_names", refused("zz_effects.remote_customers") },
        { remote, "SELECT c.name FROM customers c JOIN zz_effects.remote_customers r USING (id)",
            refused("zz_effects.remote_customers") },
        // Allowed neighbours: a plain table of the same role, a foreign table of another wrapper,
        // and the remote table once the user consented.
        { remote, "SELECT name FROM customers ORDER BY id", R"([["Ana"],["Bo"],["Cy"]])" },
        { owner(), "SELECT count(*) FROM zz_external", "[[0]]" },
        { role("remote", "zv_remote", "remote-pw", true), "SELECT name FROM zz_effects.remote_customers ORDER BY id",
            R"([["Ana"],["Bo"],["Cy"]])" },
    };
    for (auto const& c : cases) {
        auto result = pg_select(c.connection, c.sql, 200);
        std::string got;
        if (!result) {
            got = result.error().message;
        } else {
            zv::json::Array rows;
            for (auto const& r : result->rows)
                rows.emplace_back(zv::json::Array(r.begin(), r.end()));
            got = json_of(zv::json::Value(std::move(rows)));
        }
        EXPECT_EQ(got, c.expected) << c.sql;
    }
}

TEST(PgReadOnly, AQueryGivenAsTextEndsNoOtherSession)
{
    auto victim = pg_connect(owner());
    ASSERT_TRUE(victim) << victim.error().message;
    auto pid = backend_pid(*victim);
    ASSERT_FALSE(pid.empty());

    // The refused name split inside the text: only the function running it can be refused.
    struct Attempt {
        std::string sql;
        std::string name;
    };
    Attempt const attempts[] = {
        { "SELECT ts_rewrite('a'::tsquery, 'SELECT ''a''::tsquery, (pg_termi' || 'nate_backend(" + pid
                + ")::text)::tsquery')",
            "ts_rewrite" },
        { "SELECT * FROM crosstab('SELECT 1, 1, pg_termi' || 'nate_backend(" + pid + ")::int') AS t(a int, b int)",
            "crosstab" },
        { "SELECT * FROM public.crosstab2('SELECT ''a''::text, ''b''::text, pg_termi' || 'nate_backend(" + pid
                + ")::text')",
            "crosstab2" },
        { "SELECT * FROM connectby('(SELECT pg_termi' || 'nate_backend(" + pid
                + ")::int AS id, 1 AS up) AS k', 'id', 'up', '1', 0) AS t(id int, up int, level int)",
            "connectby" },
        { "SELECT query_to_xml('SELECT pg_termi' || 'nate_backend(" + pid + ")', true, false, '')", "query_to_xml" },
        { "SELECT (" + pid + ").pg_terminate_backend", "pg_terminate_backend" },
        { "SELECT (pg_catalog.pg_backend_pid()).pg_advisory_lock", "pg_advisory_lock" },
    };
    for (auto const& attempt : attempts) {
        auto result = pg_select(owner(), attempt.sql, 200);
        ASSERT_FALSE(result) << attempt.sql;
        EXPECT_EQ(result.error().message, refused_call(attempt.name)) << attempt.sql;
    }
    auto alive = victim->query("SELECT 1");
    ASSERT_TRUE(alive) << alive.error().message;

    // The twin: the same text run past the guard ends the session, as it would have.
    EXPECT_TRUE(raw_cell(owner(), attempts[0].sql));
    EXPECT_TRUE(eventually([&] { return !victim->query("SELECT 1"); }));
}

TEST(PgReadOnly, DblinkThroughTheRolesUserMappingWritesNothing)
{
    auto marker = fresh_marker("dblink");
    auto insert = [](std::string const& m) { return "INSERT INTO zz_effects.audit VALUES (''" + m + "'')"; };
    struct Attempt {
        std::string sql;
        std::string name;
    };
    // The foreign server of the postgres_fdw mapping, named to dblink: no password in the statement.
    Attempt const attempts[] = {
        { "SELECT dblink_exec('loopback', '" + insert(marker) + "')", "dblink_exec" },
        { "SELECT * FROM crosstab('SELECT 1, 1, length(dblink_ex' || 'ec(''loopback'', ''"
                + std::string("INSERT INTO zz_effects.audit VALUES (") + marker + ")''))') AS t(a int, b int)",
            "crosstab" },
        { "SELECT ts_rewrite('a'::tsquery, 'SELECT ''a''::tsquery, dblink_ex' || 'ec(''loopback'', ''"
                + std::string("INSERT INTO zz_effects.audit VALUES (") + marker + ")'')::tsquery')",
            "ts_rewrite" },
        { "SELECT ('loopback'::text).dblink_connect", "dblink_connect" },
    };
    for (bool confirmed : { false, true }) {
        auto remote = role("remote", "zv_remote", "remote-pw", confirmed);
        for (auto const& attempt : attempts) {
            auto result = pg_select(remote, attempt.sql, 200);
            ASSERT_FALSE(result) << attempt.sql;
            EXPECT_EQ(result.error().message, refused_call(attempt.name)) << attempt.sql;
        }
    }
    auto count = [&](std::string const& m) {
        return raw_cell(owner(), "SELECT count(*)::text FROM zz_effects.audit WHERE marker = '" + m + "'");
    };
    EXPECT_EQ(count(marker), "0");

    // The twin: past the guard, the same call writes through the mapping.
    auto reached = fresh_marker("dblink-reached");
    auto written = raw_cell(
        role("remote", "zv_remote", "remote-pw"), "SELECT dblink_exec('loopback', '" + insert(reached) + "')");
    EXPECT_EQ(written, "INSERT 0 1");
    EXPECT_EQ(count(reached), "1");
}

TEST(PgReadOnly, TheConfirmedSuperuserStillWritesNoServerFile)
{
    auto path = (std::filesystem::temp_directory_path() / fresh_marker("lo-export")).string();
    struct Attempt {
        std::string sql;
        std::string name;
    };
    Attempt const attempts[] = {
        { "SELECT lo_export(424242, '" + path + "')", "lo_export" },
        { "SELECT * FROM crosstab('SELECT 1, 1, lo_ex' || 'port(424242, ''" + path + "'')') AS t(a int, b int)",
            "crosstab" },
        { "SELECT query_to_xml('SELECT lo_ex' || 'port(424242, ''" + path + "'')', true, false, '')", "query_to_xml" },
        { "SELECT ts_rewrite('a'::tsquery, 'SELECT ''a''::tsquery, pg_reload_c' || 'onf()::text::tsquery')",
            "ts_rewrite" },
        { "SELECT ('postmaster.pid'::text).pg_read_file", "pg_read_file" },
        { "SELECT (pg_backend_pid()).\"pg_cancel_backend\"", "pg_cancel_backend" },
        { "SELECT * FROM pg_catalog.pg_ls_dir('.')", "pg_ls_dir" },
    };
    for (auto const& attempt : attempts) {
        auto result = pg_select(superuser(true), attempt.sql, 200);
        ASSERT_FALSE(result) << attempt.sql;
        EXPECT_EQ(result.error().message, refused_call(attempt.name)) << attempt.sql;
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    // The twin: past the guard, the first call writes the file on the server.
    EXPECT_EQ(raw_cell(superuser(true), attempts[0].sql), "1");
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
}

TEST(PgReadOnly, AStatementPastItsDeadlineLeavesNoBackendBehind)
{
    // A sleep the server cancels, and a function that catches the cancel, which only ending its
    // backend stops.
    for (std::string call : { "pg_catalog.pg_sleep(120)", "zz_effects.stubborn()" }) {
        auto marker = fresh_marker("deadline");
        auto sql = "SELECT /* " + marker + " */ " + call;
        Deadline deadline { Clock::now() + std::chrono::seconds(2), "délai de 2 s dépassé" };
        auto result = pg_select(owner(), sql, 200, deadline);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().message, "délai de 2 s dépassé");
        auto left = [&] {
            return raw_cell(owner(),
                "SELECT count(*)::text FROM pg_catalog.pg_stat_activity WHERE pid <> pg_catalog.pg_backend_pid() AND "
                "query LIKE '%"
                    + marker + "%'");
        };
        EXPECT_TRUE(eventually([&] { return left() == "0"; })) << sql << ": " << left().value_or("?");
    }
}

TEST(PgReadOnly, AStatementPastTheSizeCapNeverReachesTheServer)
{
    // A port where nothing answers: a connect attempt would fail otherwise.
    auto nowhere = owner();
    nowhere.port = 1;
    auto sized = [](size_t bytes) { return "SELECT length('" + std::string(bytes - 22, 'x') + "') AS n"; };
    ASSERT_EQ(sized(k_max_statement_bytes).size(), k_max_statement_bytes);
    auto over = pg_select(nowhere, sized(k_max_statement_bytes + 1), 200);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, std::string(k_statement_too_long));
    std::string comments = "SELECT 1 ";
    while (comments.size() < 4 * 1024 * 1024)
        comments += "/**/";
    auto parsed_for_minutes = pg_select(nowhere, comments, 200);
    ASSERT_FALSE(parsed_for_minutes);
    EXPECT_EQ(parsed_for_minutes.error().message, std::string(k_statement_too_long));

    // The twin: a statement of exactly the cap is answered.
    auto at_cap = pg_select(owner(), sized(k_max_statement_bytes), 200);
    ASSERT_TRUE(at_cap) << at_cap.error().message;
    EXPECT_EQ(json_of(zv::json::Value(at_cap->rows.at(0))), "[" + std::to_string(k_max_statement_bytes - 22) + "]");
}
