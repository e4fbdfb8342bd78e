#pragma once
// The replies of the database explorer; none of them can carry a password.
#include <db/connection.hpp>

#include <core/json/codec.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
    bool privileged_confirmed { false };
};

ConnSummary summary_of(Connection const& connection);

struct DbTestedServer {
    std::string server;
    std::string user;
    std::string database;
    bool read_only { false }; // false as well when `privileges` reach past the transaction
    uint64_t ms { 0 };
    // "superuser" and the server roles held that act outside a read-only transaction
    // (signalling sessions, reading or writing server files, running server programs).
    std::vector<std::string> privileges;
    // What runs with the role's own rights whatever the session's mode (PostgreSQL).
    std::optional<std::string> note;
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
    // Something was left out: rows past `max_rows` or the reply's 8 MiB, or the end of a cell
    // cut at its cap (the cell then ends with `k_cell_cut_marker`).
    bool truncated { false };
    uint64_t max_rows { 200 };
    uint64_t ms { 0 };
};

// `maxRows` absent: 200; capped at 2000; 0 raised to 1.
uint64_t select_row_limit(std::optional<uint64_t> max_rows);

// Keeps at most `max_rows` of the rows fetched (the server is asked for one more).
void cut_select_rows(DbSelectResult& result);

// A cell's cap, and the reply's (its cells' bytes, as the connectors' answers).
inline constexpr size_t k_max_cell_bytes = 64 * 1024;
inline constexpr size_t k_max_reply_bytes = 8 * 1024 * 1024;
// What ends a cut cell.
inline constexpr std::string_view k_cell_cut_marker = "… [valeur coupée]";
// What a row costs beyond its cells' bytes, per cell.
inline constexpr size_t k_cell_overhead_bytes = 8;

// Cuts a cell's text to `chars` characters and 64 KiB at a character boundary and appends the
// marker; false (the text unchanged) when it fits.
bool cut_cell_text(std::string& text, size_t chars);

// A server's own text (a message, an error body), marker included when cut: the cell's cap less
// room for the words a failure text puts around it, so the whole failure stays within the cap.
inline constexpr size_t k_max_server_text_bytes = k_max_cell_bytes - 512;

// The text as kept: whole when it fits, else its first bytes at a character boundary and the
// marker. Only that much of `text` is ever copied.
std::string cut_server_text(std::string_view text);

// A text libpq holds (NUL-terminated), read no further than what `cut_server_text` keeps.
std::string cut_server_text(char const* text);

// The caps applied to rows already received whole (a service that bounds its own answer): text
// cells cut and the rows past 8 MiB dropped, either one setting `truncated`.
void cap_select_bytes(DbSelectResult& result);

inline auto json_record(json::Tag<ConnSummary>)
{
    using namespace zv::json;
    return record<ConnSummary>("ConnSummary", field("id", &ConnSummary::id), field("kind", &ConnSummary::kind),
        field("host", &ConnSummary::host), field("port", &ConnSummary::port), field("database", &ConnSummary::database),
        field("user", &ConnSummary::user), field("tls", &ConnSummary::tls),
        defaulted("privileged_confirmed", &ConnSummary::privileged_confirmed, false));
}

inline auto json_record(json::Tag<DbTestedServer>)
{
    using namespace zv::json;
    return record<DbTestedServer>("DbTestedServer", field("server", &DbTestedServer::server),
        field("user", &DbTestedServer::user), field("database", &DbTestedServer::database),
        field("read_only", &DbTestedServer::read_only), field("ms", &DbTestedServer::ms),
        defaulted("privileges", &DbTestedServer::privileges), defaulted("note", &DbTestedServer::note).skip_if_none());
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
