/*
 * Sorts the raw message text of libpq into a PgFailure and renders that as the one-line text the
 * user sees. pg_failure_from_libpq first drops the address preamble, then looks for a server
 * report with its SQLSTATE, and only then falls back to matching words in the lowered message.
 * pg_error_text turns the result into text, leaning on pg_failure_description for the kind. The
 * functions keep no state, but the order of the word tests decides the kind when a message fits
 * several.
 */
#include <db/pg_error.hpp>
#include <db/reports.hpp>

#include <core/text.hpp>

#include <array>

namespace zv::db {

namespace {

    // A server may echo a value of any size in its message: only the cut line is ever copied.
    std::string first_line(std::string_view text)
    {
        // With no newline, find gives npos and substr takes the whole text, so a one-line message
        // needs no case of its own.
        auto end = text.find('\n');
        return cut_server_text(trim_ascii(text.substr(0, end)));
    }

    bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

    // "FATAL:  28P01: password authentication failed…" (libpq's verbose form of a server report).
    std::optional<PgServerReport> server_report(std::string_view text)
    {
        constexpr std::array severities { "FATAL:  ", "ERROR:  ", "PANIC:  " };
        for (std::string_view severity : severities) {
            if (!text.starts_with(severity))
                continue;
            auto rest = text.substr(severity.size());
            // Five characters of SQLSTATE plus ": " make the 7: in "28P01: password…" the code is
            // characters 0 to 4 and the message starts at 7. Any other shape yields a report with
            // an empty sqlstate, which pg_failure_from_libpq does not take as a server report.
            if (rest.size() < 7 || rest.substr(5, 2) != ": ")
                return PgServerReport { first_line(rest), "" };
            return PgServerReport { first_line(rest.substr(7)), std::string(rest.substr(0, 5)) };
        }
        return std::nullopt;
    }

} // namespace

// Fixed wording that holds no server text, so the session can log it by kind alone. The empty
// return after the switch is for a value outside the enumerators.
std::string_view pg_failure_description(PgFailureKind kind)
{
    switch (kind) {
    case PgFailureKind::io:
        return "error communicating with the server";
    case PgFailureKind::unexpected_message:
        return "unexpected message from server";
    case PgFailureKind::tls:
        return "error performing TLS handshake";
    case PgFailureKind::closed:
        return "connection closed";
    case PgFailureKind::db:
        return "db error";
    case PgFailureKind::parse:
        return "error parsing response from server";
    case PgFailureKind::encode:
        return "error encoding message to server";
    case PgFailureKind::authentication:
        return "authentication error";
    case PgFailureKind::config:
        return "invalid configuration";
    case PgFailureKind::row_count:
        return "query returned an unexpected number of rows";
    case PgFailureKind::connect:
        return "error connecting to server";
    case PgFailureKind::timeout:
        return "timeout waiting for server";
    }
    return "";
}

std::string pg_error_text(PgFailure const& failure)
{
    // A server report replaces both kind and causes, as in "password authentication failed
    // (28P01)". Without one, the causes follow the description: "error connecting to server : out
    // of memory".
    if (failure.report)
        return failure.report->message + " (" + failure.report->sqlstate + ")";
    std::string text(pg_failure_description(failure.kind));
    for (auto const& cause : failure.causes)
        text += " : " + cause;
    return text;
}

PgFailure pg_failure_from_libpq(std::string_view message, bool connecting)
{
    // Each address tried adds its own "connection to server at … failed: " block; the last counts.
    std::string_view rest = message;
    // For two addresses tried, rfind lands on the second block and the 9 skips " failed: ",
    // leaving only that attempt's reason. If either marker is absent the whole message is kept.
    if (auto at = message.rfind("connection to server "); at != std::string_view::npos) {
        auto failed = message.find(" failed: ", at);
        if (failed != std::string_view::npos)
            rest = message.substr(failed + 9);
    }
    rest = trim_ascii(rest);
    if (auto report = server_report(rest); report && !report->sqlstate.empty())
        return { PgFailureKind::db, std::move(report), {} };
    auto line = first_line(rest);
    // The words looked for stand at the start of the text, not in what it echoes.
    auto lower = ascii_lower(rest.substr(0, k_max_server_text_bytes));
    // First: the host name quoted in it may spell any of the words below.
    if (lower.starts_with("could not translate host name"))
        return { PgFailureKind::connect, std::nullopt, { line } };
    if (contains(lower, "does not support ssl"))
        return { PgFailureKind::tls, std::nullopt, { "server does not support TLS" } };
    // Tested before the SSL words below, because a failed verification usually carries "SSL error"
    // as well and would lose this prefix. add_tls_hint later searches the finished text for
    // "certificate", and for "does not support tls" from the case above.
    if (contains(lower, "certificate"))
        return { PgFailureKind::tls, std::nullopt, { "invalid peer certificate: " + line } };
    if (contains(lower, "ssl error") || contains(lower, "ssl syscall") || contains(lower, "ssl connection"))
        return { PgFailureKind::tls, std::nullopt, { line } };
    if (contains(lower, "authentication method") || contains(lower, "password") || contains(lower, "sasl")
        || contains(lower, "scram"))
        return { PgFailureKind::authentication, std::nullopt,
            { contains(lower, "not supported") ? std::string("unsupported authentication method") : line } };
    if (contains(lower, "server closed the connection unexpectedly") || contains(lower, "no connection to the server")
        || contains(lower, "connection pointer is null"))
        return { PgFailureKind::closed, std::nullopt, {} };
    if (contains(lower, "lost synchronization") || contains(lower, "unexpected message")
        || contains(lower, "unexpected response"))
        return { PgFailureKind::unexpected_message, std::nullopt, { line } };
    if (contains(lower, "invalid") && (contains(lower, "option") || contains(lower, "value for")))
        return { PgFailureKind::config, std::nullopt, { line } };
    // The caller's phase settles only what no word above did: the same unknown line is a connect
    // failure while connecting and an io failure on an open session.
    if (connecting)
        return { PgFailureKind::connect, std::nullopt, { line } };
    return { PgFailureKind::io, std::nullopt, { line } };
}

} // namespace zv::db
