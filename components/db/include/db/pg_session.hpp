#pragma once
// A fresh read-only PostgreSQL session per operation, over libpq opened at first use.
#include <db/connection.hpp>

#include <core/error.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::db {

using Clock = std::chrono::steady_clock;

// When an operation must end, and the text it ends with then.
struct Deadline {
    Clock::time_point at;
    std::string text;
};

inline constexpr std::chrono::seconds k_connect_deadline { 10 };
inline constexpr uint32_t k_statement_timeout_ms = 15000;

// One result set in libpq's text format; a cell is none for NULL.
struct PgRows {
    std::vector<std::string> names;
    std::vector<uint32_t> types; // type OIDs
    std::vector<std::vector<std::optional<std::string>>> rows;
};

using PgRow = std::vector<std::optional<std::string>>;
// Takes one row; false to stop reading.
using PgRowSink = std::function<bool(PgRow&& row)>;

class PgSession {
public:
    struct Impl;
    explicit PgSession(std::unique_ptr<Impl> impl);
    PgSession(PgSession&&) noexcept;
    PgSession& operator=(PgSession&&) noexcept;
    ~PgSession(); // ends the session (terminate message, socket closed)

    // A simple-protocol query; the rows of its last result.
    Result<PgRows> query(std::string_view sql);
    // One statement through the extended protocol: parsed and described first, so a text of
    // several statements fails here, then executed as the prepared statement.
    Result<PgRows> query_prepared(std::string_view sql);

    // The columns one statement would return, without running it (parsed and described only).
    Result<PgRows> describe(std::string_view sql);
    // One statement run as `query_prepared` does, its rows handed over one at a time as they
    // arrive (single-row mode), so no more than a row is ever held. When `on_row` answers false
    // the server is asked to cancel and the session is left to be dropped.
    Result<PgRows> stream_prepared(std::string_view sql, PgRowSink const& on_row);

    // A command that may fail without consequence ("ROLLBACK").
    void run_ignoring(std::string_view sql);

    // Later calls end at `deadline` with its text (the server is asked to cancel).
    void set_deadline(Deadline deadline);

    // From here on libpq formats a server's error as its severity and code alone: the message
    // (which may echo a value of any size) is read from its own field and cut there, and libpq
    // makes no formatted copies of it. An error that reaches an idle session then loses its text.
    void use_terse_errors();

private:
    std::unique_ptr<Impl> m_impl;
};

// Connects as the connection's mode says, within 10 seconds (or `outer`, when sooner).
Result<PgSession> pg_connect(Connection const& connection, std::optional<Deadline> outer = std::nullopt);

// The French hint of a connect failure that TLS explains, appended to `text`.
std::string add_tls_hint(std::string text, TlsMode mode);

// Test seam: the root certificates of "verify" instead of the system's bundle (empty resets).
void set_pg_root_certificates_for_tests(std::string path);

} // namespace zv::db
