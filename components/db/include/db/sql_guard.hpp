#pragma once
// The one check every statement passes before a server sees it: a single statement whose first
// word is SELECT, WITH, TABLE or VALUES. A lexical scan, not a parser.
#include <core/error.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::db {

// How the semicolon scan reads quoted text. Databricks has no read-only transaction, so its scan
// follows the server where the two differ: a backslash escapes inside quotes, "$" quotes nothing,
// a "/*+" hint is statement text. Both nest block comments.
enum class SqlDialect : uint8_t { postgres, databricks };

// The most a statement may weigh; a longer one never reaches a server (its parse alone could
// outlast any deadline, and the describe and the plan check parse it again).
inline constexpr size_t k_max_statement_bytes = 1024 * 1024;
inline constexpr std::string_view k_statement_too_long
    = "requête trop longue (> 1 Mo) : la raccourcir, par exemple une sous-requête plutôt qu'une longue liste de "
      "valeurs";

// The statement trimmed of white space and trailing semicolons, or the refusal message. Fails
// with a text naming ICU only when ICU cannot be opened for a non-ASCII character.
Result<std::string> check_read_only_sql(std::string_view sql, SqlDialect dialect = SqlDialect::postgres);

// "SELECT * FROM (<sql>\n) AS zentrova_q LIMIT <limit + 1>".
std::string wrap_with_limit(std::string_view sql, uint64_t limit);

} // namespace zv::db
