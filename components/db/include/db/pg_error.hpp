#pragma once
// The one line a PostgreSQL failure becomes: the server's message and SQLSTATE, or the kind of
// failure followed by its causes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::db {

enum class PgFailureKind : uint8_t {
    io,
    unexpected_message,
    tls,
    closed,
    db, // reported by the server
    parse,
    encode,
    authentication,
    config,
    row_count,
    connect,
    timeout,
};

struct PgServerReport {
    std::string message;
    std::string sqlstate;
};

struct PgFailure {
    PgFailureKind kind { PgFailureKind::io };
    std::optional<PgServerReport> report;
    std::vector<std::string> causes; // the direct cause first
};

std::string_view pg_failure_description(PgFailureKind kind);

// "<message> (<SQLSTATE>)" for a server report, else the description and " : <cause>" per cause.
std::string pg_error_text(PgFailure const& failure);

// libpq's error message (verbose form) read as a failure; `connecting` when it ended a connect.
PgFailure pg_failure_from_libpq(std::string_view message, bool connecting);

} // namespace zv::db
