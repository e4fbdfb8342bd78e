#include <db/pg_error.hpp>
#include <db/pg_queries.hpp>
#include <db/sql_guard.hpp>

#include "cell_values.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

namespace zv::db {

std::string_view const k_pg_probe_query = "SELECT version(), current_user::text, current_database()::text,\n"
                                          "        current_setting('transaction_read_only')";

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

namespace {

    uint64_t elapsed_ms(Clock::time_point since)
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
    }

    std::string cell(PgRows const& rows, size_t r, size_t c) { return rows.rows[r][c].value_or(""); }

    Result<PgSession> open_session(Connection const& connection, std::optional<Deadline> const& deadline)
    {
        auto session = TRY(pg_connect(connection, deadline));
        if (deadline)
            session.set_deadline(*deadline);
        return session;
    }

    // Catalog names of the result's type OIDs, read in the select's own transaction, so domains,
    // enums and arrays ("_int4") are named as the catalog names them.
    Result<std::vector<std::string>> type_names(PgSession& session, std::vector<uint32_t> const& oids)
    {
        if (oids.empty())
            return std::vector<std::string> {};
        std::string list;
        for (auto oid : oids)
            list += (list.empty() ? "" : ", ") + std::to_string(oid);
        auto rows
            = TRY(session.query("SELECT oid::int8, typname::text FROM pg_catalog.pg_type WHERE oid IN (" + list + ")"));
        std::map<uint32_t, std::string> names;
        for (auto const& row : rows.rows)
            names[static_cast<uint32_t>(std::stoul(row[0].value_or("0")))] = row[1].value_or("");
        std::vector<std::string> out;
        for (auto oid : oids)
            out.push_back(names.contains(oid) ? names[oid] : std::to_string(oid));
        return out;
    }

} // namespace

std::string qualified_table_name(std::string_view schema, std::string_view table)
{
    if (schema == "public")
        return std::string(table);
    return std::string(schema) + "." + std::string(table);
}

json::Value pg_value_to_json(std::optional<std::string> const& value, std::string_view type)
{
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
    if (rows.rows.size() != 1 || rows.names.size() < 4)
        return make_error(std::string(pg_failure_description(PgFailureKind::row_count)));
    auto version = cell(rows, 0, 0);
    auto on = version.find(" on ");
    DbTestedServer info;
    info.server = on == std::string::npos ? version : version.substr(0, on);
    info.user = cell(rows, 0, 1);
    info.database = cell(rows, 0, 2);
    info.read_only = cell(rows, 0, 3) == "on";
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
        if (auto const& estimate = tables.rows[r][3])
            table.rows_estimate = std::stoll(*estimate);
        table.columns.push_back(std::move(column));
        add_schema_table(report, std::move(table));
    }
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
    auto admitted = TRY(check_read_only_sql(sql, SqlDialect::postgres));
    auto wrapped = wrap_with_limit(admitted, max_rows);
    auto session = TRY(open_session(connection, deadline));
    TRY(session.query("BEGIN READ ONLY"));
    // Prepared, then executed as prepared: only ever one statement, whatever the guard missed.
    auto rows = TRY(session.query_prepared(wrapped));
    DbSelectResult result;
    result.columns = rows.names;
    result.types = TRY(type_names(session, rows.types));
    result.max_rows = max_rows;
    result.rows.reserve(rows.rows.size());
    for (auto const& row : rows.rows) {
        if (row.size() < result.columns.size())
            return make_error("ligne incomplète : la relation a changé pendant la lecture");
        std::vector<json::Value> converted;
        converted.reserve(result.columns.size());
        for (size_t c = 0; c < result.columns.size(); ++c)
            converted.push_back(pg_value_to_json(row[c], result.types[c]));
        result.rows.push_back(std::move(converted));
    }
    session.run_ignoring("ROLLBACK");
    cut_select_rows(result);
    result.ms = elapsed_ms(started);
    return result;
}

} // namespace zv::db
