#pragma once
// A database connection as the settings form enters it, and as it is stored and tested.
#include <core/json/codec.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zv::db {

enum class Kind { postgres, databricks };
enum class TlsMode { verify, require, disable };

inline auto json_enum(json::Tag<Kind>)
{
    return json::enumeration<Kind>({ { "postgres", Kind::postgres }, { "databricks", Kind::databricks } });
}

inline auto json_enum(json::Tag<TlsMode>)
{
    return json::enumeration<TlsMode>(
        { { "verify", TlsMode::verify }, { "require", TlsMode::require }, { "disable", TlsMode::disable } });
}

// The `conn` argument of `db_test`; its array form holds all seven positions.
struct ConnInput {
    std::optional<Kind> kind;
    std::string host;
    std::optional<uint16_t> port;
    std::string database;
    std::string user;
    std::optional<std::string> password;
    std::optional<TlsMode> tls;
};

inline auto json_record(json::Tag<ConnInput>)
{
    using namespace zv::json;
    return record<ConnInput>("ConnInput", field("kind", &ConnInput::kind), field("host", &ConnInput::host),
        field("port", &ConnInput::port), field("database", &ConnInput::database), field("user", &ConnInput::user),
        field("password", &ConnInput::password), field("tls", &ConnInput::tls));
}

// A connection as stored (encrypted) and tested; the password never leaves the back end.
struct Connection {
    std::string id;
    Kind kind { Kind::postgres };
    std::string host;
    uint16_t port { 5432 };
    std::string database;
    std::string user;
    std::string password;
    TlsMode tls { TlsMode::verify };
    // The user let the agent read through a role whose rights reach past a read-only transaction.
    bool privileged_confirmed { false };
};

// Defaults applied, texts trimmed, a Databricks warehouse path reduced to its id. Without a
// password the stored one of the same id is kept only while it reaches the same server as the
// same user, so a secret never follows a changed host, port, kind or user; a confirmed
// privileged role is kept only while the database is the same as well.
Connection build_connection(std::string id, ConnInput const& input, std::optional<Connection> const& stored);

// The label the settings show for a TLS mode.
char const* tls_label(TlsMode mode);

} // namespace zv::db
