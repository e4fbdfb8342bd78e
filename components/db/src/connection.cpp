/*
 * Builds a connection from what the user typed and from the stored one, which lends its password
 * and its confirmation only while they still apply.
 */
#include <db/connection.hpp>

#include <core/text.hpp>

namespace zv::db {

namespace {

std::string trimmed(std::string_view s)
{
    return std::string(trim_ascii(s));
}

// A warehouse HTTP path ("/sql/1.0/warehouses/<id>/") or a bare id gives the id.
std::string warehouse_id(std::string text)
{
    // Trailing slashes go first, or the last segment would be empty: "/sql/1.0/warehouses/abc/"
    // gives "abc".
    while (text.ends_with('/'))
        text.pop_back();
    auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool same_server(Connection const& a, Connection const& b)
{
    // The database is left out, so a password survives a change of database; the confirmation
    // compares it separately.
    return a.kind == b.kind && a.host == b.host && a.port == b.port && a.user == b.user;
}

} // namespace

Connection build_connection(std::string id, ConnInput const& input, std::optional<Connection> const& stored)
{
    Connection c;
    c.id = std::move(id);
    c.kind = input.kind.value_or(Kind::postgres);
    c.host = trimmed(input.host);
    c.user = trimmed(input.user);
    c.database = trimmed(input.database);
    if (c.kind == Kind::databricks)
        c.database = warehouse_id(std::move(c.database));
    c.port = input.port.value_or(5432);
    c.tls = input.tls.value_or(TlsMode::verify);
    // A password that is present but empty still counts as given and replaces the stored one. The
    // comparison needs the trimmed fields and defaults set above.
    if (input.password)
        c.password = *input.password;
    else if (stored && same_server(*stored, c))
        c.password = stored->password;
    // A confirmation was given for one role on one server and follows neither elsewhere.
    c.privileged_confirmed = stored && same_server(*stored, c) && stored->database == c.database
        && stored->privileged_confirmed;
    return c;
}

char const* tls_label(TlsMode mode)
{
    switch (mode) {
    case TlsMode::verify:
        return "TLS vérifié";
    case TlsMode::require:
        return "TLS non vérifié";
    case TlsMode::disable:
        return "sans TLS";
    }
    return "";
}

} // namespace zv::db
