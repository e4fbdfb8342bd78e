#pragma once
// An owned SQLite connection to the search index and the statement helpers around it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zv::conversations::fts {

// SQLite's own error: its primary result code and its message, unchanged.
struct SqlError {
    int code { 0 };
    std::string message;
};

template<typename T> using SqlResult = std::expected<T, SqlError>;

using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

class Statement;

class Connection {
public:
    Connection() = default;
    Connection(sqlite3* db, std::filesystem::path path);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    sqlite3* raw() const { return m_db; }
    std::filesystem::path const& path() const { return m_path; }
    bool is_open() const { return m_db != nullptr; }
    void close();

    // Runs a batch of statements separated by semicolons.
    SqlResult<void> execute_batch(std::string_view sql);
    SqlResult<Statement> prepare(std::string_view sql);
    // One statement with positional parameters that must not return rows.
    SqlResult<int64_t> execute(std::string_view sql, std::vector<SqlValue> const& params = {});
    // The first column of the first row as an integer.
    SqlResult<int64_t> query_int(std::string_view sql, std::vector<SqlValue> const& params = {});
    // The first column of the first row as text; none when there is no row.
    SqlResult<std::optional<std::string>> query_optional_text(
        std::string_view sql, std::vector<SqlValue> const& params = {});
    int64_t last_insert_rowid() const;

    SqlError last_error() const;

private:
    sqlite3* m_db { nullptr };
    std::filesystem::path m_path;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt* stmt, sqlite3* db);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;

    SqlResult<void> bind_all(std::vector<SqlValue> const& params);
    SqlResult<void> bind(int index, SqlValue const& value);
    // An object handed to a function of the statement (SQLite's pointer passing), for its run.
    SqlResult<void> bind_pointer(int index, void* pointer, char const* type);
    // true for a row, false when done.
    SqlResult<bool> step();
    void reset();
    int64_t column_int(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    bool column_is_null(int column) const;

private:
    SqlError error() const;
    sqlite3_stmt* m_stmt { nullptr };
    sqlite3* m_db { nullptr };
};

// Number of index connections this process holds open on the database at `path`.
int open_connection_count(std::filesystem::path const& path);

} // namespace zv::conversations::fts
