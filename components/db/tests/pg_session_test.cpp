/*
 * Checks PostgreSQL sessions against live test servers: the limits they open with, the TLS modes,
 * the wording of connection failures and the loss of a running session. Each test alters a set of
 * reader settings, connects, and compares one line of text, either "ok" or the error message. The
 * servers are shared through pg_servers(), while a socket that never replies and a port that was
 * just closed stand in for hosts that cannot serve.
 */
#include <db/pg_session.hpp>

#include "pg_servers.hpp"

#include <core/log.hpp>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zv::db;
using zv::db::testing::pg_servers;
using zv::db::testing::reader_on;

namespace {

std::string connect_text(Connection const& c)
{
    // The session is a local, so a successful connection is dropped on return and only the outcome
    // is kept.
    auto session = pg_connect(c);
    return session ? "ok" : session.error().message;
}

std::string show(PgSession& session, std::string const& setting)
{
    // The name is pasted into the SQL as it stands, so pass only fixed setting names. A refused
    // query comes back as its message and shows up in the caller's comparison.
    auto rows = session.query("SHOW " + setting);
    if (!rows)
        return rows.error().message;
    return rows->rows.at(0).at(0).value_or("NULL");
}

// A loopback port that accepts connections and never answers.
struct SilentListener {
    int fd { -1 };
    uint16_t port { 0 };
    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and bind lets the system pick a free one.
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        // getsockname overwrites the address with the one really bound; without it the port read
        // below would still be 0.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Nothing calls accept: the kernel completes the TCP handshake for a listening socket, so a
    // client connects and then waits for a reply that does not come.
    ~SilentListener() { ::close(fd); }
};

uint16_t closed_port()
{
    SilentListener l;
    return l.port; // closed again when `l` goes
}

} // namespace

TEST(PgSession, OpensReadOnlyBoundedSessions)
{
    auto session = pg_connect(reader_on(pg_servers().plain, TlsMode::disable));
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(show(*session, "transaction_read_only"), "on");
    EXPECT_EQ(show(*session, "statement_timeout"), "15s");
    EXPECT_EQ(show(*session, "application_name"), "Zentrova");
    EXPECT_EQ(show(*session, "client_encoding"), "UTF8");
    // The message shows that the server itself turns the write down, since 25006 is its code for a
    // read-only transaction.
    auto write = session->query("CREATE TABLE nope (x int)");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().message, "cannot execute CREATE TABLE in a read-only transaction (25006)");
}

TEST(PgSession, TlsModesMeanWhatTheirNamesSay)
{
    // Must come before the table runs: the "verify, test CA" row is "ok" only while the test CA is
    // among the roots.
    set_pg_root_certificates_for_tests(pg_servers().roots);
    struct Case {
        std::string what;
        uint16_t port;
        TlsMode mode;
        std::string expected;
    };
    // "require" asks for encryption and accepts the self-signed server, "verify" also asks for a
    // known issuer, and neither falls back to plain text when the server has no TLS.
    Case const cases[] = {
        { "require, no TLS", pg_servers().plain, TlsMode::require,
            "error performing TLS handshake : server does not support TLS — le serveur refuse TLS : « disable » "
            "seulement sur un réseau sûr" },
        { "verify, no TLS", pg_servers().plain, TlsMode::verify,
            "error performing TLS handshake : server does not support TLS — le serveur refuse TLS : « disable » "
            "seulement sur un réseau sûr" },
        { "require, self-signed", pg_servers().selfsigned, TlsMode::require, "ok" },
        { "verify, test CA", pg_servers().ca, TlsMode::verify, "ok" },
        { "require, test CA", pg_servers().ca, TlsMode::require, "ok" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(connect_text(reader_on(c.port, c.mode)), c.expected) << c.what;
    auto self_signed = connect_text(reader_on(pg_servers().selfsigned, TlsMode::verify));
    // Only the two ends are compared, which leaves the TLS library free to word the reason in
    // between.
    EXPECT_TRUE(self_signed.starts_with("error performing TLS handshake : invalid peer certificate: ")) << self_signed;
    EXPECT_TRUE(self_signed.ends_with(" — certificat non reconnu (auto-signé ?) : mode « require »")) << self_signed;
    // Without the test CA among the roots, its server is refused too.
    set_pg_root_certificates_for_tests("");
    EXPECT_TRUE(connect_text(reader_on(pg_servers().ca, TlsMode::verify)).ends_with("mode « require »"));
    auto session = pg_connect(reader_on(pg_servers().selfsigned, TlsMode::require));
    ASSERT_TRUE(session);
    EXPECT_EQ(show(*session, "ssl"), "on");
}

TEST(PgSession, ConnectFailuresAreNamed)
{
    // Each case changes one setting of a connection that otherwise works, so the failure can have
    // only that cause.
    auto wrong = reader_on(pg_servers().plain, TlsMode::disable);
    wrong.password = "nope";
    EXPECT_EQ(connect_text(wrong), "password authentication failed for user \"zv_reader\" (28P01)");
    auto missing_db = reader_on(pg_servers().plain, TlsMode::disable, "absent");
    EXPECT_EQ(connect_text(missing_db), "database \"absent\" does not exist (3D000)");
    EXPECT_EQ(
        connect_text(reader_on(closed_port(), TlsMode::disable)), "error connecting to server : Connection refused");
    auto unresolved = reader_on(pg_servers().plain, TlsMode::disable);
    // The "invalid" top-level domain is reserved and does not resolve.
    unresolved.host = "nohost.invalid";
    EXPECT_TRUE(connect_text(unresolved)
                    .starts_with("error connecting to server : could not translate host name \"nohost.invalid\""))
        << connect_text(unresolved);
}

TEST(PgSession, StoredValuesCannotChangeTheConnection)
{
    auto injected = reader_on(pg_servers().plain, TlsMode::verify);
    // This server has no TLS and the mode is "verify". Were the host spliced into a connection
    // string, "sslmode=disable" would take effect and the result would be "ok"; instead the whole
    // text is looked up as one host name.
    injected.host = "127.0.0.1 sslmode=disable";
    auto text = connect_text(injected);
    EXPECT_TRUE(
        text.starts_with("error connecting to server : could not translate host name \"127.0.0.1 sslmode=disable\""))
        << text;
    // Its allowed neighbour: the plain address with the mode the user chose.
    EXPECT_EQ(connect_text(reader_on(pg_servers().plain, TlsMode::disable)), "ok");
    // In libpq's host setting these would mean a Unix socket directory, a list of hosts and the
    // default host. Here none of them may reach a server.
    for (std::string host : { "/tmp", "127.0.0.1,127.0.0.1", "" }) {
        auto other = reader_on(pg_servers().plain, TlsMode::disable);
        other.host = host;
        EXPECT_EQ(connect_text(other), "error connecting to server : could not resolve any addresses") << host;
    }
    // libpq can expand a database name that is a URI into full settings; the expected error shows
    // it was sent as a plain name.
    auto uri = reader_on(pg_servers().plain, TlsMode::disable, "postgresql://zv_reader@127.0.0.1/postgres");
    EXPECT_EQ(connect_text(uri), "database \"postgresql://zv_reader@127.0.0.1/postgres\" does not exist (3D000)");
}

TEST(PgSession, AServerThatNeverSpeaksTimesOutAtTenSeconds)
{
    SilentListener silent;
    auto started = Clock::now();
    EXPECT_EQ(connect_text(reader_on(silent.port, TlsMode::disable)), "connexion : délai de 10 s dépassé");
    auto took = Clock::now() - started;
    // Only a lower bound: an immediate failure carrying the same message would not pass.
    EXPECT_GE(took, std::chrono::seconds(9));
}

TEST(PgSession, ASessionTheServerEndsIsReportedOnce)
{
    // Room for 16 lines, so a repeated report would be kept and counted instead of pushing out the
    // first.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto logger = zv::logger_for("zentrova_desktop_db::pg");
    logger->sinks().push_back(sink);
    auto session = pg_connect(reader_on(pg_servers().plain, TlsMode::disable));
    ASSERT_TRUE(session) << session.error().message;
    auto pid = session->query("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid);
    // The reader may end its own sessions.
    auto admin = pg_connect(reader_on(pg_servers().plain, TlsMode::disable));
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->query("SELECT pg_terminate_backend(" + pid->rows[0][0].value_or("0") + ")"));
    auto after = session->query("SELECT 1");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "terminating connection due to administrator command (57P01)");
    // The second query on the dead session fails as well but must log nothing more, which the
    // count of one line below checks.
    EXPECT_FALSE(session->query("SELECT 1"));
    // Takes the test's sink off the logger again. pop_back removes the last one, so no other sink
    // may be added in between.
    logger->sinks().pop_back();
    auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[db] connexion interrompue : db error"), std::string::npos) << lines[0];
}
