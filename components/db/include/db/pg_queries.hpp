#pragma once
// The three reads of a PostgreSQL connection: the probe, the schema listing and the bounded select.
#include <db/connection.hpp>
#include <db/pg_session.hpp>
#include <db/reports.hpp>

#include <core/error.hpp>
#include <core/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::db {

extern std::string_view const k_pg_probe_query;
extern std::string_view const k_pg_tables_query;
extern std::string_view const k_pg_foreign_keys_query;
// One text: "superuser" and the server roles held that act outside a read-only transaction, and
// "postgres_fdw" when the role has a mapping to another server.
extern std::string_view const k_pg_privileges_query;
// The foreign tables served by postgres_fdw, as schema and name.
extern std::string_view const k_pg_remote_tables_query;
// What a read-only session does not stop, said by the connection test.
extern std::string_view const k_pg_rights_note;


// "orders" in "public", "sales.orders" elsewhere; never quoted.
std::string qualified_table_name(std::string_view schema, std::string_view table);

// A cell in libpq's text form (none for NULL) as JSON, by its column's type name.
json::Value pg_value_to_json(std::optional<std::string> const& cell, std::string_view type_name);

Result<DbTestedServer> pg_server_info(Connection const& connection, std::optional<Deadline> deadline = std::nullopt);
Result<DbSchemaReport> pg_schema(Connection const& connection, std::optional<Deadline> deadline = std::nullopt);
Result<DbSelectResult> pg_select(Connection const& connection, std::string_view sql, uint64_t max_rows,
    std::optional<Deadline> deadline = std::nullopt);

} // namespace zv::db
