/*
 * Keeps each database connection as one ".conn" file named after its id, in a folder that also
 * holds the key file. Loading, saving and forgetting first check the id, because it becomes a file
 * name, then go through a credential store object built on the spot for that folder. The stored
 * text lacks the id, so load_conn puts it back from its argument. list_conns starts from the file
 * names and sends each through load_conn, so one bad file becomes a line in the listing and the
 * others still load.
 */
#include <db/store.hpp>

#include <credential_store/store.hpp>

#include <core/log.hpp>
#include <core/paths.hpp>
#include <core/utf8.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/stat.h>

namespace zv::db {

namespace {

    constexpr std::string_view k_key_file = "databases.key";
    constexpr std::string_view k_suffix = ".conn";

    credential_store::Messages const k_messages {
        .app_data_dir = "app_data_dir : ",
        .create_folder = "dossier bases : ",
        .read_key = "lecture clé : ",
        .key_length = "clé corrompue ({} o)",
        .write_key = "écriture clé : ",
        .read_session = "lecture connexion : ",
        .short_session = "connexion corrompue ({} o)",
        .cipher_init = "chiffrement : ",
        .decrypt = "déchiffrement (clé invalide ou fichier altéré) : ",
        .parse = "connexion illisible : ",
        .serialize = "écriture connexion : ",
        .encrypt = "chiffrement : ",
        .write_session = "écriture connexion : ",
        .remove = "oubli : ",
    };

    // The stored plain text: the connection without its id, which is the file's name.
    struct StoredConn {
        Kind kind { Kind::postgres };
        std::string host;
        uint16_t port { 0 };
        std::string database;
        std::string user;
        std::string password;
        TlsMode tls { TlsMode::verify };
        bool privileged_confirmed { false };
    };

    // These key names are the format of files already on disk, so renaming one cuts off
    // connections saved under the old name.
    auto json_record(json::Tag<StoredConn>)
    {
        using namespace zv::json;
        return record<StoredConn>("Conn", defaulted("kind", &StoredConn::kind, Kind::postgres),
            field("host", &StoredConn::host), field("port", &StoredConn::port),
            field("database", &StoredConn::database), field("user", &StoredConn::user),
            field("password", &StoredConn::password), defaulted("tls", &StoredConn::tls, TlsMode::verify),
            defaulted("privileged_confirmed", &StoredConn::privileged_confirmed, false));
    }

    credential_store::CredentialStore store_in(std::filesystem::path const& folder)
    {
        // Each call builds a new store object, so the lock has to be static: a lock per object
        // would never make two callers wait for each other. It is shared across folders too.
        static std::mutex lock;
        // The lambda copies the folder, since the parameter is only a reference that may end
        // before the store calls it.
        return { [folder]() -> Result<std::filesystem::path> { return folder; }, std::string(k_key_file), k_messages,
            credential_store::FolderRule::CreatedWithKey, lock };
    }

    bool file_exists(std::filesystem::path const& path)
    {
        struct stat st { };
        return ::stat(path.c_str(), &st) == 0;
    }

    // A lost key silently orphans every saved connection: say so once.
    void warn_if_key_lost(std::filesystem::path const& folder)
    {
        static std::atomic<bool> told { false };
        // The file is tested first, so the flag is spent only when the key is really absent.
        // exchange lets one thread through if several arrive together. The flag covers the
        // process, not the folder.
        if (!file_exists(folder / k_key_file) && !told.exchange(true))
            logger_for("zentrova_desktop_db::store")
                ->warn("[db] clé du coffre absente : les connexions enregistrées sont illisibles");
    }

    std::string file_of(std::string_view id) { return std::string(id) + std::string(k_suffix); }

} // namespace

Result<std::filesystem::path> databases_dir(std::string_view identifier)
{
    auto base = app_data_dir(identifier);
    if (!base)
        return make_error("app_data_dir : " + base.error().message);
    return *base / "databases";
}

Result<void> validate_conn_id(std::string_view id)
{
    // An id holds no dot or slash, so it cannot name a file outside the folder. The empty test is
    // needed because all_of is true on an empty range. 40 characters pass, 41 fail.
    bool valid = !id.empty() && id.size() <= 40 && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!valid)
        return make_error("nom de connexion invalide « " + std::string(id) + " » : a-z, 0-9, - ou _");
    return {};
}

std::string stored_plaintext(Connection const& c)
{
    // Values are matched by position, and four members are strings, so a swapped pair would still
    // compile. Keep the order of StoredConn.
    return json::to_text(
        StoredConn { c.kind, c.host, c.port, c.database, c.user, c.password, c.tls, c.privileged_confirmed });
}

// Three outcomes: an error for a bad id or a failed read, an empty optional when nothing is
// stored, or the connection.
Result<std::optional<Connection>> load_conn(std::filesystem::path const& folder, std::string_view id)
{
    TRY(validate_conn_id(id));
    auto file = file_of(id);
    // A folder without any saved connection may rightly have no key yet, so the warning needs an
    // existing file.
    if (file_exists(folder / file))
        warn_if_key_lost(folder);
    auto stored = TRY(store_in(folder).read_session<StoredConn>(file));
    if (!stored)
        return std::optional<Connection> {};
    auto& s = *stored;
    return std::optional<Connection> { Connection { std::string(id), s.kind, std::move(s.host), s.port,
        std::move(s.database), std::move(s.user), std::move(s.password), s.tls, s.privileged_confirmed } };
}

Result<Connection> require_conn(std::filesystem::path const& folder, std::string_view id)
{
    auto loaded = TRY(load_conn(folder, id));
    if (!loaded)
        return make_error("connexion « " + std::string(id) + " » inconnue : l'enregistrer dans Réglages");
    return std::move(*loaded);
}

Result<void> save_conn(std::filesystem::path const& folder, Connection const& connection)
{
    TRY(validate_conn_id(connection.id));
    return store_in(folder).write_plain(file_of(connection.id), stored_plaintext(connection));
}

Result<void> forget_conn(std::filesystem::path const& folder, std::string_view id)
{
    TRY(validate_conn_id(id));
    return store_in(folder).delete_session(file_of(id));
}

ConnListing list_conns(std::filesystem::path const& folder)
{
    std::vector<std::string> ids;
    std::error_code ec;
    // With an error code, a missing folder gives an empty listing and no exception; a failure
    // midway keeps the names found so far.
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.ends_with(k_suffix) && is_valid_utf8(name))
            ids.push_back(name.substr(0, name.size() - k_suffix.size()));
    }
    // Directory order is unspecified; sorting makes the listing stable.
    std::ranges::sort(ids);
    ConnListing out;
    for (auto const& id : ids) {
        auto loaded = load_conn(folder, id);
        // A name that breaks the id rules, such as "Shop.conn", also ends up here, through
        // validate_conn_id. A file removed since the scan loads as empty and appears in neither
        // list.
        if (!loaded)
            out.unreadable.push_back(id + " : " + loaded.error().message);
        else if (*loaded)
            out.connections.push_back(summary_of(**loaded));
    }
    return out;
}

} // namespace zv::db
