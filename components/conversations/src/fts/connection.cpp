/*
 * Wraps SQLite handles in owners that close or finalize them on destruction, and returns SQLite
 * failures as SqlError values. The one-call helpers on Connection all take the same path: prepare
 * a Statement, bind the parameters, step once. A Statement borrows its connection's handle to read
 * error texts, so it should be used only while that connection is open. A process-wide table
 * counts open connections by path: the constructor adds one and close() takes it away.
 */
#include <conversations/fts/connection.hpp>

#include <map>
#include <mutex>
#include <sqlite3.h>
#include <utility>

namespace zv::conversations::fts {

namespace {

    // Open connections per database file: on Linux a file can be unlinked under an open
    // connection, so a schema replacement must know whether anyone else still holds it.
    std::mutex g_open_mutex;
    // Paths are normalized as text only: a/./b.db and a/b.db share an entry, a symbolic link and
    // its target do not. An entry that falls to 0 stays in the map.
    std::map<std::string, int> g_open_counts;

    void count_open(std::filesystem::path const& path, int delta)
    {
        std::lock_guard lock(g_open_mutex);
        auto& n = g_open_counts[path.lexically_normal().string()];
        n += delta;
    }

    // The mask cuts an extended result code down to its primary one: SQLITE_BUSY_SNAPSHOT, 517,
    // becomes 5, SQLITE_BUSY. Without a handle there is no message to ask for, so the generic text
    // for the code is used.
    SqlError error_of(sqlite3* db, int rc)
    {
        if (!db)
            return SqlError { rc & 0xff, sqlite3_errstr(rc) };
        return SqlError { rc & 0xff, sqlite3_errmsg(db) };
    }

} // namespace

int open_connection_count(std::filesystem::path const& path)
{
    std::lock_guard lock(g_open_mutex);
    auto it = g_open_counts.find(path.lexically_normal().string());
    return it == g_open_counts.end() ? 0 : it->second;
}

// Takes ownership of the handle. A null one makes a closed connection that is not counted,
// matching close(), which does nothing for it.
Connection::Connection(sqlite3* db, std::filesystem::path path)
    : m_db(db)
    , m_path(std::move(path))
{
    if (m_db)
        count_open(m_path, +1);
}

Connection::~Connection() { close(); }

// The count stays as it is, since the open connection merely changes owner; the null left behind
// keeps the source's destructor from closing it.
Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_path(std::move(other.m_path))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        // Must run before m_path is replaced, because it lowers the count under the old path.
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_path = std::move(other.m_path);
    }
    return *this;
}

void Connection::close()
{
    if (!m_db)
        return;
    // The v2 form accepts a handle that still has unfinalized statements and puts off its release
    // until the last of them is finalized.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    count_open(m_path, -1);
}

SqlError Connection::last_error() const { return SqlError { sqlite3_errcode(m_db) & 0xff, sqlite3_errmsg(m_db) }; }

// Runs several statements and stops at the first that fails. A transaction begun earlier may still
// be open then, and rolling it back is up to the caller.
SqlResult<void> Connection::execute_batch(std::string_view sql)
{
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        SqlError err { rc & 0xff, message ? message : sqlite3_errstr(rc) };
        // SQLite allocated the message, so SQLite must free it, and only after its text has been
        // copied into err.
        sqlite3_free(message);
        return std::unexpected(err);
    }
    return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so sql needs no terminating zero. Only the first statement in the text
    // is compiled. On failure stmt is left null and there is nothing to finalize.
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        return std::unexpected(error_of(m_db, rc));
    return Statement(stmt, m_db);
}

// For statements that return no rows; a row is reported as an error, though by then the first step
// has run. The result is the row count of the latest INSERT, UPDATE or DELETE, so after another
// kind of statement it says nothing about that statement.
SqlResult<int64_t> Connection::execute(std::string_view sql, std::vector<SqlValue> const& params)
{
    auto stmt = prepare(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound)
        return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row)
        return std::unexpected(row.error());
    if (*row)
        return std::unexpected(SqlError { SQLITE_MISUSE, "Execute returned results - did you mean to call query?" });
    return sqlite3_changes64(m_db);
}

// Reads the first column of the first row and ignores further rows. No row is an error here, while
// query_optional_text returns an empty optional; a NULL reads as 0.
SqlResult<int64_t> Connection::query_int(std::string_view sql, std::vector<SqlValue> const& params)
{
    auto stmt = prepare(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound)
        return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::unexpected(SqlError { SQLITE_NOTFOUND, "Query returned no rows" });
    return stmt->column_int(0);
}

SqlResult<std::optional<std::string>> Connection::query_optional_text(
    std::string_view sql, std::vector<SqlValue> const& params)
{
    auto stmt = prepare(sql);
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound)
        return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return std::optional<std::string> {};
    // A NULL column comes back as an empty string, so nullopt means only that no row was found.
    return std::optional<std::string>(stmt->column_text(0));
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

Statement::Statement(sqlite3_stmt* stmt, sqlite3* db)
    : m_stmt(stmt)
    , m_db(db)
{
}

Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_db(other.m_db)
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_db = other.m_db;
    }
    return *this;
}

SqlError Statement::error() const { return SqlError { sqlite3_errcode(m_db) & 0xff, sqlite3_errmsg(m_db) }; }

SqlResult<void> Statement::bind_all(std::vector<SqlValue> const& params)
{
    // SQLite would treat an unbound parameter as NULL without complaint, so the number is checked
    // up front.
    int expected = sqlite3_bind_parameter_count(m_stmt);
    if (expected != static_cast<int>(params.size()))
        return std::unexpected(SqlError { SQLITE_RANGE,
            "Wrong number of parameters passed to query. Got " + std::to_string(params.size()) + ", needed "
                + std::to_string(expected) });
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, the vector from 0.
        if (auto r = bind(static_cast<int>(i + 1), params[i]); !r)
            return r;
    }
    return {};
}

SqlResult<void> Statement::bind(int index, SqlValue const& value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value))
        rc = sqlite3_bind_null(m_stmt, index);
    else if (auto const* i = std::get_if<int64_t>(&value))
        rc = sqlite3_bind_int64(m_stmt, index, *i);
    else if (auto const* d = std::get_if<double>(&value))
        rc = sqlite3_bind_double(m_stmt, index, *d);
    else {
        auto const& s = std::get<std::string>(value);
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary parameter
        // list may be gone before step().
        rc = sqlite3_bind_text64(m_stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK)
        return std::unexpected(error());
    return {};
}

SqlResult<void> Statement::bind_pointer(int index, void* pointer, char const* type)
{
    // No destructor is passed, so the pointee stays the caller's and must live as long as the
    // statement can use it.
    if (sqlite3_bind_pointer(m_stmt, index, pointer, type, nullptr) != SQLITE_OK)
        return std::unexpected(error());
    return {};
}

SqlResult<bool> Statement::step()
{
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The message is read before the reset, which is itself another call on the handle.
    auto err = SqlError { rc & 0xff, sqlite3_errmsg(m_db) };
    sqlite3_reset(m_stmt);
    return std::unexpected(err);
}

void Statement::reset()
{
    // A reset alone would keep the old parameters; clearing sets them to NULL, so a reused
    // statement carries nothing over.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int64_t Statement::column_int(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(m_stmt, column); }
bool Statement::column_is_null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::string Statement::column_text(int column) const
{
    // The text is fetched before its length because this call may convert the value, and the byte
    // count must describe the converted form.
    auto const* p = reinterpret_cast<char const*>(sqlite3_column_text(m_stmt, column));
    int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

} // namespace zv::conversations::fts
