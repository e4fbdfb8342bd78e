#include <db/pg_error.hpp>
#include <db/pg_session.hpp>

#include <gtest/gtest.h>

using namespace zv::db;

TEST(PgErrorText, ServerReportsKeepTheirCodeAndOtherFailuresTheirCauses)
{
    EXPECT_EQ(pg_error_text({ PgFailureKind::db, PgServerReport { "division by zero", "22012" }, {} }),
        "division by zero (22012)");
    EXPECT_EQ(pg_error_text({ PgFailureKind::closed, std::nullopt, {} }), "connection closed");
    EXPECT_EQ(pg_error_text({ PgFailureKind::connect, std::nullopt, { "Connection refused" } }),
        "error connecting to server : Connection refused");
    EXPECT_EQ(pg_error_text({ PgFailureKind::tls, std::nullopt, { "invalid peer certificate: x", "unknown issuer" } }),
        "error performing TLS handshake : invalid peer certificate: x : unknown issuer");
}

TEST(PgErrorText, LibpqMessagesMapOntoTheKinds)
{
    struct Case {
        std::string message;
        bool connecting;
        std::string expected;
    };
    Case const cases[] = {
        { "connection to server at \"127.0.0.1\", port 5 failed: FATAL:  28P01: password authentication failed for "
          "user \"u\"\n"
          "LOCATION:  auth_failed, auth.c:323\n",
            true, "password authentication failed for user \"u\" (28P01)" },
        { "connection to server at \"::1\", port 5 failed: Connection refused\n\tIs the server running?\n"
          "connection to server at \"127.0.0.1\", port 5 failed: Network is unreachable\n\tIs the server running?\n",
            true, "error connecting to server : Network is unreachable" },
        { "could not translate host name \"x.invalid\" to address: Name or service not known\n", true,
            "error connecting to server : could not translate host name \"x.invalid\" to address: Name or service not "
            "known" },
        { "connection to server at \"h\", port 5 failed: server does not support SSL, but SSL was required\n", true,
            "error performing TLS handshake : server does not support TLS" },
        { "connection to server at \"h\", port 5 failed: SSL error: certificate verify failed\n", true,
            "error performing TLS handshake : invalid peer certificate: SSL error: certificate verify failed" },
        { "connection to server at \"h\", port 5 failed: authentication method 10 not supported\n", true,
            "authentication error : unsupported authentication method" },
        { "server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n", false,
            "connection closed" },
        { "could not receive data from server: Connection reset by peer\n", false,
            "error communicating with the server : could not receive data from server: Connection reset by peer" },
        { "lost synchronization with server: got message type \"x\"\n", false,
            "unexpected message from server : lost synchronization with server: got message type \"x\"" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(pg_error_text(pg_failure_from_libpq(c.message, c.connecting)), c.expected) << c.message;
}

TEST(TlsHint, NamesTheRemedyOnlyWhereTlsExplainsTheFailure)
{
    struct Case {
        std::string text;
        TlsMode mode;
        std::string hint;
    };
    std::string const refused = " — le serveur refuse TLS : « disable » seulement sur un réseau sûr";
    std::string const unknown = " — certificat non reconnu (auto-signé ?) : mode « require »";
    Case const cases[] = {
        { "error performing TLS handshake : server does not support TLS", TlsMode::require, refused },
        { "error performing TLS handshake : server does not support TLS", TlsMode::verify, refused },
        { "x : server DOES NOT SUPPORT TLS", TlsMode::disable, refused },
        { "error performing TLS handshake : invalid peer certificate: UnknownIssuer", TlsMode::verify, unknown },
        { "x : Certificate expired", TlsMode::verify, unknown },
        { "x : bad ISSUER", TlsMode::verify, unknown },
        { "error performing TLS handshake : invalid peer certificate: UnknownIssuer", TlsMode::require, "" },
        { "password authentication failed for user \"u\" (28P01)", TlsMode::verify, "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(add_tls_hint(c.text, c.mode), c.text + c.hint) << c.text;
}
