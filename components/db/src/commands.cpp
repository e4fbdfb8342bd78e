/*
 * Binds three commands to the stored connections and to the engine each connection names. Every
 * command finds the data folder from the application's identifier, then works on files there.
 * Queries and schema reads load a connection first and run under a deadline, with Databricks
 * chosen by kind and PostgreSQL taking the rest. Testing also writes: it stores or forgets a
 * connection, then reports the whole list.
 */
#include <db/commands.hpp>
#include <db/connection.hpp>
#include <db/databricks.hpp>
#include <db/deadline.hpp>
#include <db/pg_queries.hpp>
#include <db/store.hpp>

#include <optional>
#include <string>

namespace zv::db {

namespace {

Result<Connection> saved_connection(shell::CommandCall& call, std::string const& id)
{
    auto folder = TRY(databases_dir(call.app().config().identifier));
    return require_conn(folder, id);
}

} // namespace

// Without an id it only lists. With one, forget wins over any input and contacts no server;
// otherwise the input, or the stored connection when there is none, is tried.
Result<DbTestReport> test_connection(std::filesystem::path const& folder, std::optional<std::string> const& id,
    std::optional<ConnInput> const& input, bool forget, std::optional<bool> confirm_privileged)
{
    DbTestReport report;
    if (id) {
        TRY(validate_conn_id(*id));
        if (forget) {
            TRY(forget_conn(folder, *id));
        } else {
            // A stored file that cannot be read blocks its replacement until it is forgotten.
            auto connection = input ? build_connection(*id, *input, TRY(load_conn(folder, *id))) : TRY(require_conn(folder, *id));
            // An explicit answer replaces the confirmation carried over from the stored file; an
            // absent one leaves it as it was.
            if (confirm_privileged)
                connection.privileged_confirmed = *confirm_privileged;
            // A failed test returns here, before the save, so the earlier file stays as it was.
            report.tested = TRY(run_with_deadline<DbTestedServer>("test", *id, [&](Deadline const& deadline) {
                if (connection.kind == Kind::databricks)
                    return databricks_server_info(connection, deadline);
                return pg_server_info(connection, deadline);
            }));
            TRY(save_conn(folder, connection));
        }
    }
    // Read after the save or removal, so the report shows the folder as it now stands.
    auto listing = list_conns(folder);
    report.connections = std::move(listing.connections);
    report.unreadable = std::move(listing.unreadable);
    return report;
}

void bind_commands(shell::CommandBinder& b)
{
    b.blocking("db_test", "db_test : {}", [](shell::CommandCall& call) -> Result<DbTestReport> {
        auto id = TRY(call.arg<std::optional<std::string>>("id"));
        auto input = TRY(call.arg<std::optional<ConnInput>>("conn"));
        auto forget = TRY(call.arg<std::optional<bool>>("forget")).value_or(false);
        auto confirm = TRY(call.arg<std::optional<bool>>("confirmPrivileged"));
        auto folder = TRY(databases_dir(call.app().config().identifier));
        return test_connection(folder, id, input, forget, confirm);
    });
    b.blocking("db_select", "db_select : {}", [](shell::CommandCall& call) -> Result<DbSelectResult> {
        auto id = TRY(call.arg<std::string>("id"));
        auto sql = TRY(call.arg<std::string>("sql"));
        auto max_rows = select_row_limit(TRY(call.arg<std::optional<uint64_t>>("maxRows")));
        // The connection is loaded before the deadline starts, so an unknown id fails without
        // contacting a server.
        auto connection = TRY(saved_connection(call, id));
        return run_with_deadline<DbSelectResult>("select", id, [&](Deadline const& deadline) {
            if (connection.kind == Kind::databricks)
                return databricks_select(connection, sql, max_rows, deadline);
            return pg_select(connection, sql, max_rows, deadline);
        });
    });
    b.blocking("db_schema", "db_schema : {}", [](shell::CommandCall& call) -> Result<DbSchemaReport> {
        auto id = TRY(call.arg<std::string>("id"));
        auto connection = TRY(saved_connection(call, id));
        return run_with_deadline<DbSchemaReport>("schéma", id, [&](Deadline const& deadline) {
            if (connection.kind == Kind::databricks)
                return databricks_schema(connection, deadline);
            return pg_schema(connection, deadline);
        });
    });
}

} // namespace zv::db
