#include <db/pg_error.hpp>
#include <db/pg_session.hpp>
#include <db/reports.hpp>

#include "native_libraries.hpp"

#include <core/log.hpp>
#include <core/text.hpp>

#include <mutex>
#include <poll.h>

namespace zv::db {

namespace {

    constexpr char const* k_system_roots = "/etc/ssl/certs/ca-certificates.crt";
    // Never a file: pins libpq away from ~/.postgresql/ (a stray root.crt would turn "require"
    // into a check, a stray client certificate would be sent).
    constexpr char const* k_no_file = "/dev/null/absent";
    constexpr std::string_view k_connect_timeout_text = "connexion : délai de 10 s dépassé";
    // How long a cancelled statement may take to end before its backend is ended, and the bound
    // of the second session that ends it.
    constexpr std::chrono::seconds k_cancel_grace { 2 };
    constexpr std::chrono::seconds k_terminate_bound { 5 };

    std::mutex g_roots_lock;
    std::string g_roots_for_tests;

    std::string root_certificates()
    {
        std::lock_guard guard(g_roots_lock);
        return g_roots_for_tests.empty() ? std::string(k_system_roots) : g_roots_for_tests;
    }

    std::string failure_text(std::string_view libpq_message, bool connecting)
    {
        return pg_error_text(pg_failure_from_libpq(libpq_message, connecting));
    }

    // Waits for the socket; false when the deadline passed first.
    bool wait_socket(int fd, bool for_write, Clock::time_point deadline)
    {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p { fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0 };
            int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (n > 0)
                return true;
        }
    }

    // A stored host must stay one TCP host: a path would open a local socket, a comma a list.
    bool is_tcp_host(std::string_view host)
    {
        return !host.empty() && host.front() != '/' && host.front() != '@' && host.find(',') == std::string_view::npos;
    }

} // namespace

struct PgSession::Impl {
    Libpq const* pq { nullptr };
    PGconn* conn { nullptr };
    std::optional<Deadline> deadline;
    bool told_broken { false };
    // Where a second session comes from to end this one's backend; none for that second session.
    std::optional<Connection> origin;

    ~Impl()
    {
        if (conn)
            pq->finish(conn);
    }

    Clock::time_point until() const { return deadline ? deadline->at : Clock::time_point::max(); }

    void cancel()
    {
        if (auto* c = pq->get_cancel(conn)) {
            char buf[256];
            pq->cancel(c, buf, sizeof buf);
            pq->free_cancel(c);
        }
    }

    // At the deadline the server is asked to cancel what it runs. A backend still busy a moment
    // later (a function that catches the cancel) is ended from a second session, so that none
    // outlives the answer. A statement not yet sent whole ends with the socket.
    std::string timed_out(bool sent)
    {
        cancel();
        if (sent && !settles(Clock::now() + k_cancel_grace))
            end_backend();
        return deadline->text;
    }

    // Whether the server finished the command before `until`, its results read and dropped.
    bool settles(Clock::time_point until)
    {
        for (;;) {
            while (pq->is_busy(conn)) {
                if (!wait_socket(pq->socket(conn), false, until))
                    return false;
                if (!pq->consume_input(conn))
                    return true; // the connection is gone, and the backend with it
            }
            PGresult* res = pq->get_result(conn);
            if (!res)
                return true;
            pq->clear(res);
        }
    }

    void end_backend()
    {
        if (!origin)
            return;
        Deadline bound { Clock::now() + k_terminate_bound, "" };
        auto other = pg_connect(*origin, bound);
        if (!other)
            return;
        other->m_impl->origin.reset();
        other->set_deadline(bound);
        other->run_ignoring("SELECT pg_catalog.pg_terminate_backend(" + std::to_string(pq->backend_pid(conn)) + ")");
    }

    // A session the server or the network broke is reported once, by the kind alone.
    void note_if_broken(PgFailureKind kind)
    {
        if (told_broken || pq->status(conn) != CONNECTION_BAD)
            return;
        told_broken = true;
        logger_for("zentrova_desktop_db::pg")->warn("[db] connexion interrompue : {}", pg_failure_description(kind));
    }

    Result<void> flush()
    {
        for (;;) {
            int left = pq->flush(conn);
            if (left == 0)
                return {};
            if (left < 0)
                return fail_from_connection();
            if (!wait_socket(pq->socket(conn), true, until()))
                return make_error(timed_out(false));
        }
    }

    std::unexpected<Error> fail_from_connection()
    {
        auto failure = pg_failure_from_libpq(pq->error_message(conn), false);
        note_if_broken(failure.kind);
        return make_error(pg_error_text(failure));
    }

    std::unexpected<Error> fail_from_result(PGresult const* res)
    {
        char const* state = pq->result_error_field(res, PG_DIAG_SQLSTATE);
        char const* primary = pq->result_error_field(res, PG_DIAG_MESSAGE_PRIMARY);
        PgFailure failure;
        // The message may echo a value of any size: it is cut before it is copied, and the
        // result holding it whole is cleared by the caller right after.
        if (state && primary)
            failure = { PgFailureKind::db, PgServerReport { cut_server_text(primary), cut_server_text(state) }, {} };
        else
            failure = pg_failure_from_libpq(pq->result_error_message(res), false);
        note_if_broken(failure.kind);
        return make_error(pg_error_text(failure));
    }

    // Collects every result of the command sent; the rows of the last one that has any. With a
    // sink, rows go to it as they arrive instead; when it answers false the server is asked to
    // cancel and the rest is left unread.
    Result<PgRows> collect(PgRowSink const* sink = nullptr)
    {
        TRY(flush());
        PgRows out;
        bool described = false;
        std::optional<Error> error;
        for (;;) {
            while (pq->is_busy(conn)) {
                if (!wait_socket(pq->socket(conn), false, until()))
                    return make_error(timed_out(true));
                if (!pq->consume_input(conn))
                    return fail_from_connection();
            }
            PGresult* res = pq->get_result(conn);
            if (!res)
                break;
            auto status = pq->result_status(res);
            if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
                if (!error)
                    error = fail_from_result(res).error();
            } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_SINGLE_TUPLE) {
                auto rows = rows_of(res);
                if (!sink) {
                    out = std::move(rows);
                } else {
                    if (!described) {
                        out.names = std::move(rows.names);
                        out.types = std::move(rows.types);
                        described = true;
                    }
                    for (auto& row : rows.rows) {
                        if (!(*sink)(std::move(row))) {
                            pq->clear(res);
                            cancel();
                            return out;
                        }
                    }
                }
            }
            pq->clear(res);
        }
        if (error)
            return std::unexpected(std::move(*error));
        return out;
    }

    // The unnamed statement, parsed and described by the server: a text of several fails here.
    Result<void> prepare(std::string_view sql)
    {
        std::string text(sql);
        if (!pq->send_prepare(conn, "", text.c_str(), 0, nullptr))
            return fail_from_connection();
        TRY(collect());
        return {};
    }

    // Runs the unnamed statement; with a sink, in single-row mode.
    Result<PgRows> execute_prepared(PgRowSink const* sink)
    {
        if (!pq->send_query_prepared(conn, "", 0, nullptr, nullptr, nullptr, 0))
            return fail_from_connection();
        if (sink)
            pq->set_single_row_mode(conn);
        return collect(sink);
    }

    PgRows rows_of(PGresult const* res) const
    {
        PgRows out;
        int columns = pq->nfields(res);
        for (int c = 0; c < columns; ++c) {
            out.names.emplace_back(pq->fname(res, c));
            out.types.push_back(pq->ftype(res, c));
        }
        int count = pq->ntuples(res);
        out.rows.reserve(static_cast<size_t>(count));
        for (int r = 0; r < count; ++r) {
            std::vector<std::optional<std::string>> row;
            row.reserve(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (pq->getisnull(res, r, c))
                    row.emplace_back();
                else
                    row.emplace_back(
                        std::string(pq->getvalue(res, r, c), static_cast<size_t>(pq->getlength(res, r, c))));
            }
            out.rows.push_back(std::move(row));
        }
        return out;
    }
};

PgSession::PgSession(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
PgSession::PgSession(PgSession&&) noexcept = default;
PgSession& PgSession::operator=(PgSession&&) noexcept = default;
PgSession::~PgSession() = default;

void PgSession::set_deadline(Deadline deadline) { m_impl->deadline = std::move(deadline); }

void PgSession::use_terse_errors() { m_impl->pq->set_error_verbosity(m_impl->conn, PQERRORS_SQLSTATE); }

Result<PgRows> PgSession::query(std::string_view sql)
{
    auto& s = *m_impl;
    std::string text(sql);
    if (!s.pq->send_query(s.conn, text.c_str()))
        return s.fail_from_connection();
    return s.collect();
}

Result<PgRows> PgSession::query_prepared(std::string_view sql)
{
    TRY(m_impl->prepare(sql));
    return m_impl->execute_prepared(nullptr);
}

Result<PgRows> PgSession::describe(std::string_view sql)
{
    auto& s = *m_impl;
    TRY(s.prepare(sql));
    if (!s.pq->send_describe_prepared(s.conn, ""))
        return s.fail_from_connection();
    return s.collect();
}

Result<PgRows> PgSession::stream_prepared(std::string_view sql, PgRowSink const& on_row)
{
    TRY(m_impl->prepare(sql));
    return m_impl->execute_prepared(&on_row);
}

void PgSession::run_ignoring(std::string_view sql) { (void)query(sql); }

std::string add_tls_hint(std::string text, TlsMode mode)
{
    // ASCII lower-casing finds these ASCII triggers exactly where full Unicode lower-casing
    // would: no other character lower-cases into the letters they use.
    auto lower = ascii_lower(text);
    if (lower.find("does not support tls") != std::string::npos)
        return text + " — le serveur refuse TLS : « disable » seulement sur un réseau sûr";
    if (mode == TlsMode::verify
        && (lower.find("certificate") != std::string::npos || lower.find("issuer") != std::string::npos))
        return text + " — certificat non reconnu (auto-signé ?) : mode « require »";
    return text;
}

void set_pg_root_certificates_for_tests(std::string path)
{
    std::lock_guard guard(g_roots_lock);
    g_roots_for_tests = std::move(path);
}

Result<PgSession> pg_connect(Connection const& c, std::optional<Deadline> outer)
{
    auto pq = TRY(libpq_library());
    Deadline deadline { Clock::now() + k_connect_deadline, std::string(k_connect_timeout_text) };
    if (outer && outer->at < deadline.at)
        deadline = *outer;
    if (!is_tcp_host(c.host))
        return make_error(add_tls_hint(
            pg_error_text({ PgFailureKind::connect, std::nullopt, { "could not resolve any addresses" } }), c.tls));

    auto port = std::to_string(c.port);
    // Standard strings pinned: the guard reads a backslash as an escape only inside E'…'.
    auto options = "-c default_transaction_read_only=on -c standard_conforming_strings=on -c statement_timeout="
        + std::to_string(k_statement_timeout_ms);
    auto roots = root_certificates();
    char const* sslmode = c.tls == TlsMode::disable ? "disable" : c.tls == TlsMode::require ? "require" : "verify-full";
    char const* rootcert = c.tls == TlsMode::verify ? roots.c_str() : k_no_file;
    // Keyword/value pairs with expand_dbname = 0: no stored value is ever read as a
    // connection string, and nothing is left to the environment or the home's files.
    char const* keys[] = { "host", "port", "dbname", "user", "password", "application_name", "options",
        "client_encoding", "connect_timeout", "sslmode", "sslrootcert", "sslcert", "sslkey", "sslcrl", "sslcrldir",
        "ssl_min_protocol_version", "passfile", "gssencmode", "keepalives", nullptr };
    char const* values[] = { c.host.c_str(), port.c_str(), c.database.c_str(), c.user.c_str(), c.password.c_str(),
        "Zentrova", options.c_str(), "UTF8", "10", sslmode, rootcert, k_no_file, k_no_file, k_no_file, k_no_file,
        "TLSv1.2", "/dev/null", "disable", "1", nullptr };

    auto impl = std::make_unique<PgSession::Impl>();
    impl->pq = pq;
    impl->origin = c;
    impl->conn = pq->connect_start_params(keys, values, 0);
    if (!impl->conn)
        return make_error(pg_error_text({ PgFailureKind::connect, std::nullopt, { "out of memory" } }));
    pq->set_error_verbosity(impl->conn, PQERRORS_VERBOSE);
    // Notices (a function's RAISE NOTICE may carry a row's values) are neither printed nor kept.
    pq->set_notice_processor(impl->conn, [](void*, char const*) {}, nullptr);
    auto fail = [&] { return make_error(add_tls_hint(failure_text(pq->error_message(impl->conn), true), c.tls)); };
    if (pq->status(impl->conn) == CONNECTION_BAD)
        return fail();
    auto polling = PGRES_POLLING_WRITING;
    for (;;) {
        if (polling == PGRES_POLLING_OK)
            break;
        if (polling == PGRES_POLLING_FAILED)
            return fail();
        if (!wait_socket(pq->socket(impl->conn), polling == PGRES_POLLING_WRITING, deadline.at))
            return make_error(deadline.text);
        polling = pq->connect_poll(impl->conn);
    }
    pq->setnonblocking(impl->conn, 1);
    return PgSession { std::move(impl) };
}

} // namespace zv::db
