#pragma once
// A Databricks SQL warehouse through the Statement Execution API: one statement, one HTTPS
// request, over the shared libcurl loader.
#include <db/connection.hpp>
#include <db/pg_session.hpp>
#include <db/reports.hpp>

#include <core/error.hpp>
#include <core/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::db {

struct StatementResult {
    std::vector<std::string> columns;
    std::vector<std::string> types;
    std::vector<std::vector<json::Value>> rows;
    bool truncated { false };
};

extern std::string_view const k_databricks_schema_query;

// The most of an answer read: past the service's own inline limit (25 MiB), so only an answer
// that is not the service's ends with `k_databricks_too_large`.
inline constexpr uint64_t k_max_databricks_body_bytes = 32 * 1024 * 1024;
inline constexpr std::string_view k_databricks_too_large
    = "réponse Databricks trop grande (> 32 Mo) : moins de lignes ou de colonnes, ou agréger en SQL";

std::string databricks_host(std::string_view host);
std::string databricks_warehouse_id(std::string_view database);

// The seven members the service receives, as JSON text.
std::string databricks_request_body(std::string_view statement, std::string_view warehouse_id, uint64_t row_limit);

// A cell of the "JSON_ARRAY" format by its column's type name.
json::Value databricks_cell_to_json(json::Value const& cell, std::string_view type_name);

// Reads a complete answer: the status and body of the response.
Result<StatementResult> read_databricks_answer(long status, std::string_view body);

Result<StatementResult> run_databricks_statement(Connection const& connection, std::string_view statement,
    uint64_t row_limit, std::optional<Deadline> deadline = std::nullopt);

Result<DbSelectResult> databricks_select(Connection const& connection, std::string_view sql, uint64_t max_rows,
    std::optional<Deadline> deadline = std::nullopt);
Result<DbSchemaReport> databricks_schema(Connection const& connection, std::optional<Deadline> deadline = std::nullopt);
Result<DbTestedServer> databricks_server_info(
    Connection const& connection, std::optional<Deadline> deadline = std::nullopt);

// Test seam: a CA bundle for the service's certificate instead of the system's (empty resets).
void set_databricks_ca_bundle_for_tests(std::string path);

} // namespace zv::db
