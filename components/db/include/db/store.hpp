#pragma once
// The saved connections: `databases/` of the application data folder, one sealed `<id>.conn`
// per connection beside the private key `databases.key`.
#include <db/connection.hpp>
#include <db/reports.hpp>

#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::db {

// `databases` in the application data folder of `identifier`; nothing is created.
Result<std::filesystem::path> databases_dir(std::string_view identifier);

// 1 to 40 bytes of a-z, 0-9, "-" and "_".
Result<void> validate_conn_id(std::string_view id);

// None when no file exists for the id.
Result<std::optional<Connection>> load_conn(std::filesystem::path const& folder, std::string_view id);
// The same, none becoming "connexion « <id> » inconnue : l'enregistrer dans Réglages".
Result<Connection> require_conn(std::filesystem::path const& folder, std::string_view id);
// Seals the connection (its `id` names the file) and replaces any earlier one.
Result<void> save_conn(std::filesystem::path const& folder, Connection const& connection);
// Removes the file; an absent one is no error. The key stays.
Result<void> forget_conn(std::filesystem::path const& folder, std::string_view id);

struct ConnListing {
    std::vector<ConnSummary> connections;
    std::vector<std::string> unreadable; // "<id> : <message>"
};

// Every `.conn` file in byte order of its id; never fails.
ConnListing list_conns(std::filesystem::path const& folder);

// The plain text of a stored connection, as sealed (exposed for the format's tests).
std::string stored_plaintext(Connection const& connection);

} // namespace zv::db
