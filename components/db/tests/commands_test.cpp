// The database commands through the product's own command table: one zv-invoke process per
// call, on a temporary home and data folder, against the real test servers.
#include <db/databricks.hpp>
#include <db/reports.hpp>
#include <db/store.hpp>

#include "databricks_standin.hpp"
#include "pg_servers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace zv::db;

namespace {

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(std::string const& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Gives each test its own temporary home. Every command is a new process, so the only state that
// passes from one call to the next is what lies on disk under data. invoke and log_of differ only
// in which streams they keep; run does the work.
class DbCommands : public ::testing::Test {
protected:
    fs::path root;
    fs::path data;
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters in place, so it needs a writable
        // buffer and the pattern must stay at the end.
        std::string tmpl = (fs::temp_directory_path() / "zv-dbcmd-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        // Only the path is set here; the folder appears when a command first runs, which store()
        // counts on.
        data = root / "data";
    }
    void TearDown() override { fs::remove_all(root); }

    std::string invoke(
        std::string const& command, std::string const& args, std::string const& env = "", bool with_log = false)
    {
        // With the log merged in, the returned text is no longer the bare answer, so such calls
        // are checked with find and not with equality.
        return run(command, args, env, with_log ? " 2>&1" : " 2>/dev/null");
    }

    // What the command wrote on stderr alone.
    std::string log_of(std::string const& command, std::string const& args)
    {
        // Order matters: stderr is first pointed at the pipe, then stdout alone is thrown away.
        // The other way round, both would go to /dev/null.
        return run(command, args, "", " 2>&1 >/dev/null");
    }

    // Runs one command through the shell and returns what the redirections leave on the pipe. The
    // exit status is not looked at, so tests judge failure by the "ERR " prefix of the answer.
    std::string run(std::string const& command, std::string const& args, std::string const& env,
        std::string const& redirections)
    {
        // args is quoted here, but env goes in raw so that it can hold NAME=value assignments;
        // callers must quote the values themselves. The display variables are removed so the
        // command runs without a graphical session.
        std::string line = "env -u APPDATA -u DISPLAY -u WAYLAND_DISPLAY HOME=" + shell_quote(root.string())
            + " XDG_DATA_HOME=" + shell_quote(data.string()) + " " + env + " " + ZV_TEST_BINARY_DIR "/bin/zv-invoke "
            + command + " " + shell_quote(args) + redirections;
        FILE* out = ::popen(line.c_str(), "r");
        std::string text;
        char buf[4096];
        // Reads until fread returns 0, so an answer longer than the buffer is collected in pieces.
        while (size_t n = std::fread(buf, 1, sizeof buf, out))
            text.append(buf, n);
        ::pclose(out);
        // Drops the final newline so that answers can be compared exactly with a literal.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    // The store folder of the product's data folder, found after a first call made it.
    fs::path store()
    {
        // The id is unknown and the answer is ignored; the call is made for the data folder it
        // leaves behind.
        invoke("db_schema", R"({"id":"none"})");
        // Takes the first entry found, so it relies on the product's folder being the only one
        // under data.
        for (auto const& entry : fs::directory_iterator(data))
            return entry.path() / "databases";
        return {};
    }
};

} // namespace

TEST_F(DbCommands, SelectAndSchemaReachTheRealServerThroughTheGuard)
{
    // Must run before save_conn below: it checks the answer for an id that has no file yet.
    EXPECT_EQ(invoke("db_select", R"({"id":"shop","sql":"select 1"})"),
        "ERR connexion « shop » inconnue : l'enregistrer dans Réglages");
    auto shop = zv::db::testing::reader_on(zv::db::testing::pg_servers().plain, TlsMode::disable);
    shop.id = "shop";
    // The test process writes the connection and the command processes read it, so both must
    // resolve to the same folder and key file.
    ASSERT_TRUE(save_conn(store(), shop));
    struct Case {
        std::string args;
        std::string prefix;
    };
    // Row limits are held between 1 and 2000, with 200 when none is given: 0 becomes 1 and 5000
    // becomes 2000. The first case asks for 2 of 3 rows and so reports truncation. Expected
    // answers stop at or before "ms" because the elapsed time varies.
    Case const cases[] = {
        { R"({"id":"shop","sql":"select generate_series(1,3) AS n","maxRows":2})",
            R"({"columns":["n"],"types":["int4"],"rows":[[1],[2]],"truncated":true,"max_rows":2,"ms":)" },
        { R"({"id":"shop","sql":"select 1 AS n","maxRows":0})",
            R"({"columns":["n"],"types":["int4"],"rows":[[1]],"truncated":false,"max_rows":1,)" },
        { R"({"id":"shop","sql":"select 1 AS n","maxRows":5000})",
            R"({"columns":["n"],"types":["int4"],"rows":[[1]],"truncated":false,"max_rows":2000,)" },
        { R"({"id":"shop","sql":"select 1 AS n"})",
            R"({"columns":["n"],"types":["int4"],"rows":[[1]],"truncated":false,"max_rows":200,)" },
        { R"({"id":"shop","sql":"DROP TABLE customers"})",
            "ERR lecture seule : SELECT, WITH, TABLE ou VALUES en tête (reçu « drop »)" },
        { R"j({"id":"shop","sql":"select nextval('s')"})j",
            "ERR cannot execute nextval() in a read-only transaction (25006)" },
        { R"({"id":"Shop","sql":"select 1"})", "ERR nom de connexion invalide « Shop » : a-z, 0-9, - ou _" },
    };
    for (auto const& c : cases) {
        auto answer = invoke("db_select", c.args);
        EXPECT_TRUE(answer.starts_with(c.prefix)) << c.args << "\n gave " << answer;
    }
    // A failure of the engine or the guard is logged once; an unknown id is not.
    auto logged = invoke("db_select", R"({"id":"shop","sql":"DROP TABLE customers"})", "", true);
    EXPECT_NE(
        logged.find("[db] select « shop » : lecture seule : SELECT, WITH, TABLE ou VALUES en tête (reçu « drop »)"),
        std::string::npos)
        << logged;
    // Looks for the "[db]" tag only, since stderr may carry other lines.
    auto unknown = invoke("db_select", R"({"id":"other","sql":"select 1"})", "", true);
    EXPECT_EQ(unknown.find("[db]"), std::string::npos) << unknown;
    // The log names the server's message without the values it echoes; the answer keeps them.
    auto secret = R"j({"id":"shop","sql":"SELECT 'value-SECRET-x'::int"})j";
    // Here the caller does get the value back, because it came from the caller's own query.
    EXPECT_EQ(invoke("db_select", secret), R"(ERR invalid input syntax for type integer: "value-SECRET-x" (22P02))");
    auto log = log_of("db_select", secret);
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    EXPECT_NE(log.find("[db] select « shop » : invalid input syntax for type integer… (22P02)"), std::string::npos)
        << log;
    // A 100 MB value echoed by the server reaches neither the answer nor the log whole.
    auto huge = invoke("db_select", R"j({"id":"shop","sql":"SELECT repeat('7', 100000000)::int"})j", "", true);
    // The text holds the answer and the log together, so the bound of two cells covers both copies
    // of the message.
    EXPECT_LT(huge.size(), 2 * k_max_cell_bytes);
    // The error code still follows the cut marker, so shortening the message does not lose it.
    EXPECT_NE(huge.find(std::string(k_cell_cut_marker) + " (22003)"), std::string::npos) << huge.substr(0, 200);
    auto schema = invoke("db_schema", R"({"id":"shop"})");
    EXPECT_TRUE(schema.starts_with(R"({"tables":[{"name":"customer_count","kind":"vue matérialisée","rows_estimate":)"))
        << schema;
    // The test database has more to describe than one report keeps, so the flag must be set.
    EXPECT_TRUE(schema.ends_with(R"("truncated":true})")) << schema.substr(schema.size() - 200);
    // Without libpq the command says so, and the tool itself still ran.
    EXPECT_TRUE(invoke("db_select", R"({"id":"shop","sql":"select 1"})", "ZV_TEST_LIBPQ_FILE=/nonexistent/libpq.so.5")
                    .starts_with("ERR libpq indisponible (/nonexistent/libpq.so.5) : "));
}

TEST_F(DbCommands, DatabricksConnectionsGoToTheStatementClient)
{
    auto& standin = zv::db::testing::standin();
    auto lake = standin.connection();
    ASSERT_TRUE(save_conn(store(), lake));
    // The calls run in separate processes, so the CA file has to travel in the environment of each
    // one. It is quoted here because run inserts env as it stands.
    auto env = "ZV_TEST_DATABRICKS_CA_FILE=" + shell_quote(standin.ca_file());
    // Both sides are cut to 80 characters, which ends just after "max_rows":2, and leaves out the
    // elapsed time.
    EXPECT_EQ(invoke("db_select", R"({"id":"lake","sql":"SELECT 'scenario=rows:3'","maxRows":2})", env).substr(0, 80),
        std::string(R"({"columns":["n"],"types":["int"],"rows":[[1],[2]],"truncated":true,"max_rows":2,"ms":)")
            .substr(0, 80));
    auto schema = invoke("db_schema", R"({"id":"lake"})", env);
    EXPECT_TRUE(schema.starts_with(R"({"tables":[{"name":"main.sales.orders","kind":"table","rows_estimate":null,)"))
        << schema.substr(0, 200);
    EXPECT_TRUE(schema.ends_with(R"("foreign_keys":[],"truncated":true})"));
    // In PostgreSQL the $a$ pair would quote the semicolon and make this one statement. For this
    // kind of connection it must not count as quoting, so the semicolon splits the text and the
    // query is refused.
    EXPECT_EQ(invoke("db_select", R"({"id":"lake","sql":"SELECT $a$ ; DROP TABLE t; $a$"})", env),
        "ERR une seule instruction par requête (« ; » au milieu)");
    // Starting with SELECT is not enough: a function that acts outside the query is refused by
    // name.
    EXPECT_EQ(invoke("db_select", R"j({"id":"lake","sql":"SELECT reflect('java.lang.Runtime', 'getRuntime')"})j", env),
        "ERR lecture seule : appel de « reflect » refusé (effet hors de la requête)");
    EXPECT_EQ(invoke("db_select", R"({"id":"lake","sql":"SELECT 'scenario=huge:0'"})", env),
        "ERR " + std::string(k_databricks_too_large));
    // The service's message keeps its value for the caller; the log keeps neither the value nor its tail.
    auto failed = R"({"id":"lake","sql":"SELECT 'scenario=failed_value'"})";
    EXPECT_NE(invoke("db_select", failed, env).find("The value 'value-SECRET-7 x' of the type"), std::string::npos);
    // Calls run directly because log_of has no parameter for the environment.
    auto log = run("db_select", failed, env, " 2>&1 >/dev/null");
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    // The log stops before the first quoted value and keeps the error code, which is enough to
    // identify the failure.
    EXPECT_NE(
        log.find("[db] select « lake » : [CAST_INVALID_INPUT] The value… (CAST_INVALID_INPUT)"), std::string::npos)
        << log;
}

TEST_F(DbCommands, AHeadlessStartMapsNeitherLibpqNorIcu)
{
    // env replaces itself with the program, so the pid printed by the shell is the application's
    // own. The application's output goes to /dev/null to keep the pid the only text on the pipe.
    std::string line = "env -u APPDATA -u DISPLAY -u WAYLAND_DISPLAY HOME=" + shell_quote(root.string())
        + " XDG_DATA_HOME=" + shell_quote(data.string())
        + " " ZV_TEST_BINARY_DIR "/bin/zentrova-desktop >/dev/null 2>&1 & echo $!";
    FILE* out = ::popen(line.c_str(), "r");
    int pid = 0;
    ASSERT_EQ(std::fscanf(out, "%d", &pid), 1);
    ::pclose(out);
    // Waits up to 200 times 50 ms, ten seconds, for the endpoint file that marks a finished start.
    // The error code covers a data folder that does not exist yet.
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        for (auto const& entry : fs::recursive_directory_iterator(data, ec))
            ready = ready || entry.path().filename() == "shell-endpoint.json";
    }
    // Must be read after the start is complete and before the signal: the list of mapped files is
    // gone once the process ends.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ::kill(pid, SIGTERM);
    // Signal 0 only asks whether the process still exists. Waiting up to five seconds lets it
    // leave before TearDown deletes its folder.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Checked only after the process was stopped, because a failed ASSERT returns at once and
    // would leave it running.
    ASSERT_TRUE(ready) << "the application did not start";
    // Without this, an empty read would make the two searches below pass for nothing.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("libpq"), std::string::npos);
    EXPECT_EQ(text.find("libicu"), std::string::npos);
}

TEST_F(DbCommands, ConnectionTestListsForgetsTestsAndSavesOnlyWhatWorks)
{
    auto const& pg = zv::db::testing::pg_servers();
    // Builds the "conn" member with its own closing brace; the caller adds the outer pair. The
    // spaces around the host must be trimmed for the saved reply below to show a bare 127.0.0.1.
    auto conn = [&](std::string password, std::string extra = "") {
        return R"("conn":{"host":" 127.0.0.1 ","port":)" + std::to_string(pg.plain)
            + R"(,"database":"shop","user":"zv_reader","password":")" + password + R"(","tls":"disable")" + extra + "}";
    };
    EXPECT_EQ(invoke("db_test", "{}"), R"({"tested":null,"connections":[],"unreadable":[]})");
    EXPECT_EQ(invoke("db_test", "{" + conn("reader-pw") + "}"), R"({"tested":null,"connections":[],"unreadable":[]})")
        << "a connection without an id is only listed";

    // A passing test is also what saves: the same reply already lists the connection.
    auto saved = invoke("db_test", R"({"id":"shop",)" + conn("reader-pw") + "}");
    EXPECT_TRUE(saved.starts_with(R"({"tested":{"server":"PostgreSQL 15)")) << saved;
    EXPECT_NE(saved.find(R"("user":"zv_reader","database":"shop","read_only":true,"ms":)"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("connections":[{"id":"shop","kind":"postgres","host":"127.0.0.1","port":)"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("reader-pw"), std::string::npos) << "no password in the reply";
    EXPECT_NE(saved.find(R"("note":"vues, fonctions et tables externes s'exécutent avec les droits du rôle)"), std::string::npos)
        << saved;
    auto file = store() / "shop.conn";
    std::ifstream in(file, std::ios::binary);
    // Keeps the exact bytes of the sealed file, to be compared after the refused calls.
    std::string before((std::istreambuf_iterator<char>(in)), {});

    struct Case {
        std::string args;
        std::string answer;
    };
    // An unknown id, an invalid id, then a wrong password for the saved id. The last one expects
    // only "ERR " because the rest of the wording comes from outside the command.
    Case const refused[] = {
        { R"({"id":"ghost"})", "ERR connexion « ghost » inconnue : l'enregistrer dans Réglages" },
        { R"({"id":"Shop"})", "ERR nom de connexion invalide « Shop » : a-z, 0-9, - ou _" },
        { R"({"id":"shop",)" + conn("wrong") + "}", "ERR " },
    };
    for (auto const& c : refused)
        EXPECT_TRUE(invoke("db_test", c.args).starts_with(c.answer)) << c.args;
    std::ifstream again(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before) << "a failed test leaves the saved connection untouched";

    // Tested again by its id alone: the saved password is used and the file sealed anew.
    auto retested = invoke("db_test", R"({"id":"shop"})");
    EXPECT_TRUE(retested.starts_with(R"({"tested":{"server":)")) << retested;
    // Null keeps the saved password: the test still passes.
    EXPECT_TRUE(invoke("db_test", R"({"id":"shop","conn":{"host":"127.0.0.1","port":)" + std::to_string(pg.plain)
                           + R"(,"database":"shop","user":"zv_reader","password":null,"tls":"disable"}})")
                    .starts_with(R"({"tested":{"server":)"));

    // The password is wrong on purpose: had the connection been tested, the answer would be an
    // error and not an empty list.
    EXPECT_EQ(invoke("db_test", R"({"id":"shop","forget":true,)" + conn("wrong") + "}"), R"({"tested":null,"connections":[],"unreadable":[]})")
        << "forget with a connection forgets and tests nothing";
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DbCommands, ADatabricksWarehousePathIsSavedAsItsId)
{
    auto& standin = zv::db::testing::standin();
    auto lake = standin.connection();
    auto env = "ZV_TEST_DATABRICKS_CA_FILE=" + shell_quote(standin.ca_file());
    // The host goes through a JSON dump to be quoted and escaped. The database is a full path with
    // outer spaces and two trailing slashes; trimming and keeping the last segment must give
    // w-123.
    auto answer = invoke("db_test",
        R"({"id":"lake","conn":{"kind":"databricks","host":)" + nlohmann::json(lake.host).dump()
            + R"(,"database":" /sql/1.0/warehouses/w-123// ","user":"token","password":"dapi-test-token"}})",
        env);
    EXPECT_TRUE(answer.starts_with(R"({"tested":{"server":"Databricks SQL)")) << answer;
    EXPECT_NE(answer.find(R"("database":"w-123","user":"token","tls":"verify")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("port":5432)"), std::string::npos) << "the port defaults to 5432 for Databricks too";
}
