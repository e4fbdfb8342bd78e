/*
 * Runs the PostgreSQL side of three requests: testing a server, listing its schema and running one
 * read-only select. Each opens its own session, which closes when the function returns, and passes
 * the caller's deadline on to it. A select goes through the guard, a read-only transaction, a
 * check of the role's rights, a describe, a plan check for postgres_fdw tables, and then a
 * rewritten statement whose rows are streamed. Column names and types come from the describe and
 * are matched to the streamed cells by position. Size is bounded twice, by cuts made on the server
 * and by a byte count kept as rows arrive.
 */
#include <db/pg_error.hpp>
#include <db/pg_queries.hpp>
#include <db/sql_guard.hpp>

#include <core/json/codec.hpp>

#include "cell_values.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <map>

namespace zv::db {

// pg_server_info reads these four columns by position, so their order is part of the contract.
std::string_view const k_pg_probe_query = "SELECT version(), current_user::text, current_database()::text,\n"
                                          "        current_setting('transaction_read_only')";

// Gives one row per column of a table, not one per table. pg_schema groups neighbouring rows, so
// the ORDER BY must keep a table's rows together. Partitions are left out in favour of their
// parent, and a negative reltuples, meaning no estimate yet, becomes NULL.
std::string_view const k_pg_tables_query
    = "SELECT n.nspname::text, c.relname::text, c.relkind::text,\n"
      "    CASE WHEN c.reltuples < 0 THEN NULL ELSE c.reltuples::bigint END,\n"
      "    a.attname::text, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull\n"
      "  FROM pg_class c\n"
      "  JOIN pg_namespace n ON n.oid = c.relnamespace\n"
      "  JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped\n"
      "  WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND NOT c.relispartition\n"
      "    AND n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
      "    AND n.nspname NOT LIKE 'pg_toast%' AND has_table_privilege(c.oid, 'SELECT')\n"
      "  ORDER BY n.nspname, c.relname, a.attnum";

// unnest over two arrays walks them in step, so a composite key gives one row per column pair:
// conkey {2,3} with confkey {1,4} yields (2,1) and (3,4).
std::string_view const k_pg_foreign_keys_query
    = "SELECT n.nspname::text, cl.relname::text, a.attname::text,\n"
      "    rn.nspname::text, rcl.relname::text, ra.attname::text\n"
      "  FROM pg_constraint co\n"
      "  JOIN pg_class cl ON cl.oid = co.conrelid\n"
      "  JOIN pg_namespace n ON n.oid = cl.relnamespace\n"
      "  JOIN pg_class rcl ON rcl.oid = co.confrelid\n"
      "  JOIN pg_namespace rn ON rn.oid = rcl.relnamespace\n"
      "  CROSS JOIN LATERAL unnest(co.conkey, co.confkey) AS k(col, rcol)\n"
      "  JOIN pg_attribute a ON a.attrelid = co.conrelid AND a.attnum = k.col\n"
      "  JOIN pg_attribute ra ON ra.attrelid = co.confrelid AND ra.attnum = k.rcol\n"
      "  WHERE co.contype = 'f' AND n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
      "  ORDER BY 1, 2, 3";

// concat_ws skips NULLs, so a role with none of these rights gives an empty text rather than stray
// commas. A user mapping with umuser 0 is the one for PUBLIC and therefore counts for this role
// too. session_privileges splits the result on the commas.
std::string_view const k_pg_privileges_query
    = "SELECT concat_ws(',', CASE WHEN r.rolsuper THEN 'superuser' END,\n"
      "    (SELECT string_agg(b.rolname::text, ',' ORDER BY b.rolname) FROM pg_catalog.pg_roles b\n"
      "      WHERE b.rolname IN ('pg_signal_backend', 'pg_read_server_files', 'pg_write_server_files',\n"
      "                          'pg_execute_server_program')\n"
      "        AND pg_catalog.pg_has_role(r.oid, b.oid, 'MEMBER')),\n"
      "    CASE WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_user_mappings m\n"
      "      JOIN pg_catalog.pg_foreign_server s ON s.oid = m.srvid\n"
      "      JOIN pg_catalog.pg_foreign_data_wrapper w ON w.oid = s.srvfdw\n"
      "      WHERE w.fdwname = 'postgres_fdw' AND m.umuser IN (r.oid, 0)) THEN 'postgres_fdw' END)\n"
      "  FROM pg_catalog.pg_roles r WHERE r.rolname = current_user";

std::string_view const k_pg_remote_tables_query
    = "SELECT n.nspname::text, c.relname::text FROM pg_catalog.pg_foreign_table t\n"
      "  JOIN pg_catalog.pg_class c ON c.oid = t.ftrelid\n"
      "  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
      "  JOIN pg_catalog.pg_foreign_server s ON s.oid = t.ftserver\n"
      "  JOIN pg_catalog.pg_foreign_data_wrapper w ON w.oid = s.srvfdw\n"
      "  WHERE w.fdwname = 'postgres_fdw'";

std::string_view const k_pg_rights_note
    = "vues, fonctions et tables externes s'exécutent avec les droits du rôle : il peut mettre fin à ses "
      "propres autres sessions, et un serveur externe (postgres_fdw) reçoit des transactions en écriture ; une "
      "requête qui lit une table postgres_fdw attend l'accord donné dans Réglages › Connexions";

namespace {

    uint64_t elapsed_ms(Clock::time_point since)
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
    }

    // NULL and an empty text both come out as "", so a caller that must tell them apart reads
    // rows.rows itself. The indexes must be in range.
    std::string cell(PgRows const& rows, size_t r, size_t c) { return rows.rows[r][c].value_or(""); }

    Result<PgSession> open_session(Connection const& connection, std::optional<Deadline> const& deadline)
    {
        // pg_connect uses the deadline for the connection phase only. Without set_deadline the
        // later queries would wait on the socket with no limit on this side.
        auto session = TRY(pg_connect(connection, deadline));
        if (deadline)
            session.set_deadline(*deadline);
        return session;
    }

    struct ColumnType {
        std::string name;
        bool wide { true }; // of variable length: its text has no bound but the cut
    };

    // Catalog names of the result's type OIDs, read in the select's own transaction, so domains,
    // enums and arrays ("_int4") are named as the catalog names them.
    Result<std::vector<ColumnType>> column_types(PgSession& session, std::vector<uint32_t> const& oids)
    {
        // "IN ()" is a syntax error in PostgreSQL, so a select without columns must not reach the
        // query.
        if (oids.empty())
            return std::vector<ColumnType> {};
        std::string list;
        for (auto oid : oids)
            list += (list.empty() ? "" : ", ") + std::to_string(oid);
        auto rows = TRY(session.query(
            "SELECT oid::int8, typname::text, typlen::int4 FROM pg_catalog.pg_type WHERE oid IN (" + list + ")"));
        // The catalog returns one row per distinct OID in no set order, so the names are looked up
        // again for each column. OIDs {23, 25, 23} give int4, text, int4, keeping the output
        // aligned with the columns by index.
        std::map<uint32_t, ColumnType> known;
        // typlen is negative for variable-length types, such as -1 for text, and 4 for int4.
        for (auto const& row : rows.rows)
            known[static_cast<uint32_t>(std::stoul(row[0].value_or("0")))]
                = { row[1].value_or(""), std::stoi(row[2].value_or("-1")) < 0 };
        std::vector<ColumnType> out;
        // A type the catalog did not return is named by its number and taken as wide, so that its
        // values are still cut.
        for (auto oid : oids)
            out.push_back(known.contains(oid) ? known[oid] : ColumnType { std::to_string(oid), true });
        return out;
    }

    // The roles of the session's user that reach past a read-only transaction.
    Result<std::vector<std::string>> session_privileges(PgSession& session)
    {
        auto rows = TRY(session.query_prepared(k_pg_privileges_query));
        std::vector<std::string> out;
        auto text = rows.rows.empty() ? std::string() : cell(rows, 0, 0);
        // For "superuser,postgres_fdw" the first pass takes characters 0 to 8 and moves to 10; the
        // second finds no comma, so min gives the size, 22, and start becomes 23, which ends the
        // loop. An empty text gives an empty list, not one empty name, and callers rely on that
        // through empty().
        for (size_t start = 0; start < text.size();) {
            auto comma = std::min(text.find(',', start), text.size());
            out.push_back(text.substr(start, comma - start));
            start = comma + 1;
        }
        return out;
    }

    // The role reaches another server through postgres_fdw: not a right over this server, so only
    // the statements that read such a table wait for the user's consent.
    constexpr std::string_view k_remote_privilege = "postgres_fdw";

    // `what` is the verb phrase that completes the sentence after the role's name, so both
    // refusals, for rights on this server and for remote tables, share the same ending.
    std::string consent_needed(Connection const& connection, std::string const& what)
    {
        return "connexion « " + connection.id + " » : le rôle « " + connection.user + " » " + what
            + " : la confirmer dans Réglages › Connexions, ou enregistrer un rôle de lecture seule";
    }

    // The first postgres_fdw table a plan reads ("schema.table"), views expanded; a scan of
    // several pushed-down tables names them as the plan does.
    std::optional<std::string> remote_scan(json::Value const& node, std::vector<std::string> const& remote)
    {
        // EXPLAIN's JSON is an array around an object whose child plans sit in nested arrays.
        // Walking every array and object member depth first reaches subplans without knowing their
        // keys.
        if (node.is_array()) {
            for (auto const& item : node.as_array())
                if (auto found = remote_scan(item, remote))
                    return found;
            return std::nullopt;
        }
        if (!node.is_object())
            return std::nullopt;
        auto text = [&](std::string_view key) -> std::string {
            auto const* v = node.find(key);
            return v && v->is_string() ? v->as_string() : std::string();
        };
        // A pushed-down join has no single "Relation Name"; its "Relations" text is returned
        // without a lookup in `remote`, and "?" stands in when that is missing too, so the
        // statement is still refused. A named foreign table that is not in `remote`, such as one
        // of another wrapper, does not count, and the walk goes on into its children.
        if (text("Node Type") == "Foreign Scan") {
            auto name = text("Relation Name");
            if (name.empty())
                return text("Relations").empty() ? std::string("?") : text("Relations");
            auto qualified = text("Schema") + "." + name;
            if (std::find(remote.begin(), remote.end(), qualified) != remote.end())
                return qualified;
        }
        for (auto const& [key, member] : node.as_object()) {
            if (member.is_array() || member.is_object())
                if (auto found = remote_scan(member, remote))
                    return found;
        }
        return std::nullopt;
    }

    // Refuses a statement whose plan reads a postgres_fdw table: the remote server runs it in a
    // transaction that may write, whatever this session's mode.
    Result<void> refuse_remote_reads(PgSession& session, Connection const& connection, std::string const& statement)
    {
        // With no postgres_fdw table in the database there is nothing to look for, and the cost of
        // planning the statement is spared.
        auto tables = TRY(session.query(k_pg_remote_tables_query));
        if (tables.rows.empty())
            return {};
        std::vector<std::string> remote;
        // The schema is kept even for "public", unlike in qualified_table_name, because
        // remote_scan builds "public.orders" from the plan's two fields. The plan carries "Schema"
        // only under VERBOSE, so the option below is needed for the names to match.
        for (auto const& row : tables.rows)
            remote.push_back(row[0].value_or("") + "." + row[1].value_or(""));
        // Extended protocol, as the statement itself: only ever one statement.
        auto plan = TRY(session.query_prepared("EXPLAIN (VERBOSE, FORMAT JSON) " + statement));
        // EXPLAIN without ANALYZE plans the statement but does not run it. An empty or unreadable
        // plan becomes an error and stops the select, since it cannot show which tables would be
        // read.
        auto parsed = plan.rows.empty() || !plan.rows[0][0] ? Result<json::Value>(make_error("plan vide"))
                                                           : json::from_text<json::Value>(*plan.rows[0][0]);
        if (!parsed)
            return make_error("plan illisible : " + parsed.error().message);
        if (auto table = remote_scan(*parsed, remote))
            return make_error(consent_needed(connection,
                "lirait la table externe « " + *table + " » d'un autre serveur (postgres_fdw), dont la transaction "
                "n'est pas en lecture seule"));
        return {};
    }

    std::string joined(std::vector<std::string> const& names)
    {
        std::string out;
        for (auto const& n : names)
            out += (out.empty() ? "" : ", ") + n;
        return out;
    }

    // The characters the server keeps of a wide cell: the cell cap, shared out when many wide
    // columns would make one row larger than the reply cap (a character is at most 4 bytes).
    size_t server_cut_chars(size_t wide_columns)
    {
        // Avoids dividing by zero when no column is wide; the number then cuts nothing.
        if (wide_columns == 0)
            return k_max_cell_bytes;
        // If the reply cap were 4,000,000 bytes, 10 wide columns would get 4,000,000 / 40 =
        // 100,000 characters each, lowered to the cell cap if that is smaller. However many
        // columns there are, each keeps at least 64, and std::clamp needs the cell cap to be no
        // lower than that.
        return std::clamp<size_t>(k_max_reply_bytes / (4 * wide_columns), 64, k_max_cell_bytes);
    }

    // A wide column's text cut on the server to more than `chars` characters, so a longer value
    // can be told from one that fits: bytes and text by their own slicing (a stored value is then
    // read only in part), any other type through its output function. NULL stays NULL.
    std::string cut_expression(std::string const& column, std::string const& type, size_t chars)
    {
        // Each byte becomes two hex digits after the 2 characters of "\x". With chars = 100 at
        // most 51 bytes are read, giving up to 104 characters, so a longer value still shows as
        // over the limit. The single backslash is literal because pg_connect turns
        // standard_conforming_strings on.
        if (type == "bytea")
            return "'\\x' || pg_catalog.encode(pg_catalog.substr(" + column + ", 1, "
                + std::to_string(chars / 2 + 1) + "), 'hex')";
        auto limit = std::to_string(chars + 1);
        if (type == "text" || type == "varchar")
            return "pg_catalog.left(" + column + "::text, " + limit + ")";
        // format turns NULL into an empty text, hence the CASE without ELSE. num_nulls is used
        // because IS NULL is also true for a composite value whose fields are all null.
        return "CASE WHEN pg_catalog.num_nulls(" + column + ") = 0 THEN pg_catalog.left(pg_catalog.format('%s', "
            + column + "), " + limit + ") END";
    }

    // The select the server runs: the admitted statement with its columns renamed by position
    // and each wide one cut. "OFFSET 0" keeps each value computed once, however often the cut
    // names it.
    std::string cut_statement(std::string_view admitted, std::vector<ColumnType> const& types, size_t chars,
        uint64_t max_rows)
    {
        // Without columns there is nothing to rename or cut, and an empty alias list would not
        // parse.
        if (types.empty())
            return wrap_with_limit(admitted, max_rows);
        std::string list, names;
        // Names by position stay unique even when the statement returns two columns with the same
        // name. For int4 and text with chars = 100, `names` is "zv_1, zv_2" and `list` is "zv_1,
        // pg_catalog.left(zv_2::text, 101)".
        for (size_t c = 0; c < types.size(); ++c) {
            auto name = "zv_" + std::to_string(c + 1);
            names += (c ? ", " : "") + name;
            list += c ? ", " : "";
            list += types[c].wide ? cut_expression(name, types[c].name, chars) : name;
        }
        // The newline before the parenthesis ends a trailing "--" comment, which would otherwise
        // swallow it. One row beyond max_rows is asked for, so a result that was cut can be told
        // from one that fits exactly.
        return "SELECT " + list + " FROM (SELECT * FROM (" + std::string(admitted)
            + "\n) AS zentrova_i OFFSET 0) AS zentrova_q (" + names + ") LIMIT " + std::to_string(max_rows + 1);
    }

} // namespace

// pg_schema names tables and both ends of foreign keys through this function, so the two lists
// agree. The parts are joined without SQL quoting.
std::string qualified_table_name(std::string_view schema, std::string_view table)
{
    if (schema == "public")
        return std::string(table);
    return std::string(schema) + "." + std::string(table);
}

// `type` is a catalog name from column_types. A number that cell_integer or cell_float does not
// accept falls through to the last line and is kept as text, as are types not listed here, such as
// dates, enums and arrays.
json::Value pg_value_to_json(std::optional<std::string> const& value, std::string_view type)
{
    // Only SQL NULL becomes JSON null; an empty text stays an empty string.
    if (!value)
        return json::Value(nullptr);
    auto const& text = *value;
    if (type == "bool")
        return json::Value(text == "t");
    if (type == "int2" || type == "int4" || type == "int8" || type == "oid") {
        if (auto v = cell_integer(text))
            return *v;
    } else if (type == "float4" || type == "float8" || type == "numeric") {
        if (auto v = cell_float(text))
            return *v;
    }
    return json::Value(text);
}

Result<DbTestedServer> pg_server_info(Connection const& connection, std::optional<Deadline> deadline)
{
    auto started = Clock::now();
    auto session = TRY(open_session(connection, deadline));
    auto rows = TRY(session.query_prepared(k_pg_probe_query));
    // The cells below are read by fixed index, so one row and four columns must be certain first.
    if (rows.rows.size() != 1 || rows.names.size() < 4)
        return make_error(std::string(pg_failure_description(PgFailureKind::row_count)));
    auto version = cell(rows, 0, 0);
    // version() follows the release with the build platform: "PostgreSQL … on x86_64…" keeps only
    // what stands before " on ".
    auto on = version.find(" on ");
    DbTestedServer info;
    info.server = on == std::string::npos ? version : version.substr(0, on);
    info.user = cell(rows, 0, 1);
    info.database = cell(rows, 0, 2);
    info.privileges = TRY(session_privileges(session));
    // The setting alone is not enough, because the listed rights reach past a read-only
    // transaction. Here postgres_fdw counts as well, although pg_select refuses such a role only
    // for statements that read a remote table.
    info.read_only = cell(rows, 0, 3) == "on" && info.privileges.empty();
    info.note = std::string(k_pg_rights_note);
    info.ms = elapsed_ms(started);
    return info;
}

Result<DbSchemaReport> pg_schema(Connection const& connection, std::optional<Deadline> deadline)
{
    auto session = TRY(open_session(connection, deadline));
    auto tables = TRY(session.query_prepared(k_pg_tables_query));
    DbSchemaReport report;
    for (size_t r = 0; r < tables.rows.size(); ++r) {
        auto name = qualified_table_name(cell(tables, r, 0), cell(tables, r, 1));
        DbColumn column { cell(tables, r, 4), cell(tables, r, 5), cell(tables, r, 6) == "t" };
        // The first row of a table creates it and the following ones only add a column. This works
        // because the query sorts by schema and table, so comparing with the last table is enough.
        if (!report.tables.empty() && report.tables.back().name == name) {
            report.tables.back().columns.push_back(std::move(column));
            continue;
        }
        auto letter = cell(tables, r, 2);
        DbTable table;
        table.name = std::move(name);
        table.kind = letter == "m" ? "vue matérialisée"
            : letter == "v"        ? "vue"
            : letter == "f"        ? "table externe"
                                   : "table";
        // Read directly rather than through cell, which would turn NULL into "" and make stoll
        // throw. A NULL leaves rows_estimate as it was.
        if (auto const& estimate = tables.rows[r][3])
            table.rows_estimate = std::stoll(*estimate);
        table.columns.push_back(std::move(column));
        add_schema_table(report, std::move(table));
    }
    // This query does not filter on the SELECT privilege, so a key may name a table that is absent
    // from report.tables.
    auto keys = TRY(session.query_prepared(k_pg_foreign_keys_query));
    for (size_t r = 0; r < keys.rows.size(); ++r) {
        report.foreign_keys.push_back({ qualified_table_name(cell(keys, r, 0), cell(keys, r, 1)), cell(keys, r, 2),
            qualified_table_name(cell(keys, r, 3), cell(keys, r, 4)), cell(keys, r, 5) });
    }
    return report;
}

Result<DbSelectResult> pg_select(
    Connection const& connection, std::string_view sql, uint64_t max_rows, std::optional<Deadline> deadline)
{
    auto started = Clock::now();
    // Runs before the connection opens, so a refused statement never reaches the server.
    auto admitted = TRY(check_read_only_sql(sql, SqlDialect::postgres));
    auto session = TRY(open_session(connection, deadline));
    // The rights check, the describe, the type lookup, the plan and the select all run inside this
    // one transaction. On an early return it ends with the connection, which the session's
    // destructor closes.
    TRY(session.query("BEGIN READ ONLY"));
    auto privileges = TRY(session_privileges(session));
    // A role with only postgres_fdw passes here and is held back later, by refuse_remote_reads, if
    // the plan calls for it. One with pg_read_server_files as well is refused at once, whatever
    // the statement.
    bool over_this_server = std::any_of(
        privileges.begin(), privileges.end(), [](std::string const& p) { return p != k_remote_privilege; });
    if (over_this_server && !connection.privileged_confirmed)
        return make_error(
            consent_needed(connection, "n'est pas en lecture seule de fait (" + joined(privileges) + ")"));

    // The statement's own errors may echo its values at any size.
    session.use_terse_errors();
    // Described first, so each wide column can be cut on the server: a single value arrives from
    // libpq whole, whatever its size. Only ever one statement, whatever the guard missed.
    auto described = TRY(session.describe(admitted));
    auto types = TRY(column_types(session, described.types));
    // Each prepare replaces the unnamed statement, so this EXPLAIN discards the described one;
    // stream_prepared prepares its own text again.
    if (!connection.privileged_confirmed)
        TRY(refuse_remote_reads(session, connection, wrap_with_limit(admitted, max_rows)));
    size_t wide = 0;
    for (auto const& t : types)
        wide += t.wide;
    auto chars = server_cut_chars(wide);

    DbSelectResult result;
    // The names come from the describe because the streamed rows carry the zv_ names of the
    // rewritten select.
    result.columns = described.names;
    for (auto const& t : types)
        result.types.push_back(t.name);
    result.max_rows = max_rows;
    size_t reply_bytes = 0;
    bool stopped = false;
    std::optional<Error> broken;
    // When the sink answers false, collect cancels the statement and returns without an error. The
    // reason must therefore be left in `broken` or `stopped` for the code after the stream.
    auto on_row = [&](PgRow&& row) {
        // The loop below indexes the row and `types` by the described column count, so a shorter
        // row must stop here.
        if (row.size() < result.columns.size()) {
            broken = Error { "ligne incomplète : la relation a changé pendant la lecture" };
            return false;
        }
        std::vector<json::Value> converted;
        converted.reserve(result.columns.size());
        size_t row_bytes = 0;
        for (size_t c = 0; c < result.columns.size(); ++c) {
            auto& cell = row[c];
            if (cell && types[c].wide && cut_cell_text(*cell, chars))
                result.truncated = true;
            // The fixed overhead makes NULL and empty cells count too, so a very long run of them
            // still reaches the cap.
            row_bytes += (cell ? cell->size() : 0) + k_cell_overhead_bytes;
            converted.push_back(pg_value_to_json(cell, result.types[c]));
        }
        // Past the reply's cap the rest is not read: the server is told to stop.
        if (reply_bytes + row_bytes > k_max_reply_bytes) {
            // The row that would cross the cap is dropped whole: with a cap of 100, 90 bytes held
            // and a row of 15, the reply stays at 90.
            result.truncated = stopped = true;
            return false;
        }
        reply_bytes += row_bytes;
        result.rows.push_back(std::move(converted));
        return true;
    };
    auto streamed = session.stream_prepared(cut_statement(admitted, types, chars, max_rows), on_row);
    // Looked at before `streamed`, which holds a success when the sink itself stopped the reading.
    if (broken)
        return std::unexpected(std::move(*broken));
    if (!streamed)
        return std::unexpected(std::move(streamed.error()));
    // After a stop part of the result is still unread, and libpq accepts no new command until it
    // is drained; closing the session ends the transaction instead. Otherwise the outcome of
    // ROLLBACK does not matter, as the rows are already held here.
    if (!stopped)
        session.run_ignoring("ROLLBACK");
    cut_select_rows(result);
    result.ms = elapsed_ms(started);
    return result;
}

} // namespace zv::db
