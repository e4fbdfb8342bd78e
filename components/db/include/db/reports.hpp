#pragma once
// The replies of the database explorer; none of them can carry a password.
#include <db/connection.hpp>

#include <core/json/codec.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::db {

struct ConnSummary {
    std::string id;
    Kind kind { Kind::postgres };
    std::string host;
    uint16_t port { 5432 };
    std::string database;
    std::string user;
    TlsMode tls { TlsMode::verify };
};

ConnSummary summary_of(Connection const& connection);

struct DbTestedServer {
    std::string server;
    std::string user;
    std::string database;
    bool read_only { false };
    uint64_t ms { 0 };
};

struct DbTestReport {
    std::optional<DbTestedServer> tested;
    std::vector<ConnSummary> connections;
    std::vector<std::string> unreadable; // "<name> : <reason>"
};

struct DbColumn {
    std::string name;
    std::string data_type;
    bool nullable { false };
};

struct DbTable {
    std::string name;
    std::string kind; // "table", "table externe", "vue", "vue matérialisée"
    std::optional<int64_t> rows_estimate;
    std::vector<DbColumn> columns;
};

struct DbForeignKey {
    std::string table;
    std::string column;
    std::string ref_table;
    std::string ref_column;
};

struct DbSchemaReport {
    std::vector<DbTable> tables;
    std::vector<DbForeignKey> foreign_keys;
    bool truncated { false };
};

inline constexpr size_t k_max_schema_tables = 200;

// Adds the next table of the catalog's order; the 201st marks the report truncated instead.
void add_schema_table(DbSchemaReport& report, DbTable table);

struct DbSelectResult {
    std::vector<std::string> columns;
    std::vector<std::string> types;
    std::vector<std::vector<json::Value>> rows;
    bool truncated { false };
    uint64_t max_rows { 200 };
    uint64_t ms { 0 };
};

// `maxRows` absent: 200; capped at 2000; 0 raised to 1.
uint64_t select_row_limit(std::optional<uint64_t> max_rows);

// Keeps at most `max_rows` of the rows fetched (the server is asked for one more).
void cut_select_rows(DbSelectResult& result);

inline auto json_record(json::Tag<ConnSummary>)
{
    using namespace zv::json;
    return record<ConnSummary>("ConnSummary", field("id", &ConnSummary::id), field("kind", &ConnSummary::kind),
        field("host", &ConnSummary::host), field("port", &ConnSummary::port), field("database", &ConnSummary::database),
        field("user", &ConnSummary::user), field("tls", &ConnSummary::tls));
}

inline auto json_record(json::Tag<DbTestedServer>)
{
    using namespace zv::json;
    return record<DbTestedServer>("DbTestedServer", field("server", &DbTestedServer::server),
        field("user", &DbTestedServer::user), field("database", &DbTestedServer::database),
        field("read_only", &DbTestedServer::read_only), field("ms", &DbTestedServer::ms));
}

inline auto json_record(json::Tag<DbTestReport>)
{
    using namespace zv::json;
    return record<DbTestReport>("DbTestReport", field("tested", &DbTestReport::tested),
        field("connections", &DbTestReport::connections), field("unreadable", &DbTestReport::unreadable));
}

inline auto json_record(json::Tag<DbColumn>)
{
    using namespace zv::json;
    return record<DbColumn>("DbColumn", field("name", &DbColumn::name), field("data_type", &DbColumn::data_type),
        field("nullable", &DbColumn::nullable));
}

inline auto json_record(json::Tag<DbTable>)
{
    using namespace zv::json;
    return record<DbTable>("DbTable", field("name", &DbTable::name), field("kind", &DbTable::kind),
        field("rows_estimate", &DbTable::rows_estimate), field("columns", &DbTable::columns));
}

inline auto json_record(json::Tag<DbForeignKey>)
{
    using namespace zv::json;
    return record<DbForeignKey>("DbForeignKey", field("table", &DbForeignKey::table),
        field("column", &DbForeignKey::column), field("ref_table", &DbForeignKey::ref_table),
        field("ref_column", &DbForeignKey::ref_column));
}

inline auto json_record(json::Tag<DbSchemaReport>)
{
    using namespace zv::json;
    return record<DbSchemaReport>("DbSchemaReport", field("tables", &DbSchemaReport::tables),
        field("foreign_keys", &DbSchemaReport::foreign_keys), field("truncated", &DbSchemaReport::truncated));
}

inline auto json_record(json::Tag<DbSelectResult>)
{
    using namespace zv::json;
    return record<DbSelectResult>("DbSelectResult", field("columns", &DbSelectResult::columns),
        field("types", &DbSelectResult::types), field("rows", &DbSelectResult::rows),
        field("truncated", &DbSelectResult::truncated), field("max_rows", &DbSelectResult::max_rows),
        field("ms", &DbSelectResult::ms));
}

} // namespace zv::db
