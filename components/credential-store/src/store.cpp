/*
 * Joins the folder, the key file and the sealed session files into the store's operations and
 * words their failures from the table the store was given. The operations that touch files take
 * the shared lock once; folder() and key_in() take none and rely on their caller, because a
 * std::mutex must not be locked twice by one thread. A read looks at the session file before the
 * key, while a write obtains the key before it seals and replaces the file.
 */
#include <credential_store/store.hpp>

#include <core/damaged_file.hpp>
#include <core/fs.hpp>

#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::credential_store {

Messages const k_messages_a {
    .app_data_dir = "app_data_dir: ",
    .create_folder = "create_dir_all: ",
    .read_key = "read key: ",
    .key_length = "clé corrompue ({} bytes ≠ 32)",
    .write_key = "write key: ",
    .read_session = "read session: ",
    .short_session = "session corrompue ({} bytes)",
    .cipher_init = "cipher init: ",
    .decrypt = "decrypt (clé invalide ou fichier altéré): ",
    .parse = "parse: ",
    .serialize = "serialize: ",
    .encrypt = "encrypt: ",
    .write_session = "write session: ",
    .remove = "",
};

Messages const k_messages_b {
    .app_data_dir = "app_data_dir : ",
    .create_folder = "dossier connecteurs : ",
    .read_key = "lecture clé : ",
    .key_length = "clé corrompue ({} o)",
    .write_key = "écriture clé : ",
    .read_session = "lecture session : ",
    .short_session = "session corrompue ({} o)",
    .cipher_init = "chiffre : ",
    .decrypt = "déchiffrement (clé invalide ou fichier altéré) : ",
    .parse = "session illisible : ",
    .serialize = "sérialisation : ",
    .encrypt = "chiffrement : ",
    .write_session = "écriture session : ",
    .remove = "déconnexion : ",
};

namespace {

    // The core file helpers end their messages with ": " and the system's text.
    std::string with_length(std::string_view format, size_t length)
    {
        // The format comes from a table at run time, so fmt cannot check it while compiling.
        // "session corrompue ({} bytes)" with 27 becomes "session corrompue (27 bytes)".
        return fmt::format(fmt::runtime(format), length);
    }

} // namespace

// The wording table and the mutex are held by reference, so both must outlive the store and its
// copies.
CredentialStore::CredentialStore(std::function<Result<std::filesystem::path>()> folder, std::string key_file,
    Messages const& messages, FolderRule rule, std::mutex& lock)
    : m_folder(std::move(folder))
    , m_key_file(std::move(key_file))
    , m_messages(messages)
    , m_rule(rule)
    , m_lock(lock)
{
}

Result<std::filesystem::path> CredentialStore::folder() const
{
    auto dir = m_folder();
    if (!dir)
        return make_error(std::string(m_messages.app_data_dir) + dir.error().message);
    // Under CreatedWithKey the path is returned untouched, and key_in creates the folder when a
    // key has to be written.
    if (m_rule == FolderRule::CreatedEachOperation) {
        if (auto made = fs::create_dirs(*dir, 0700); !made)
            return make_error(std::string(m_messages.create_folder) + fs::os_cause(made.error().message));
    }
    return dir;
}

// A key of the wrong length opens no sealed file: before a write it is set aside under
// "<key>.damaged-<unix time>", so that the store works again; what it sealed was lost already.
bool set_damaged_key_aside(std::filesystem::path const& key)
{
    // If the rename fails, the caller gets false and goes on to report the wrong key length.
    auto aside = fs::set_damaged_file_aside(key);
    if (!aside) {
        spdlog::warn("[credential-store] damaged key {} not set aside: {}", key.string(), aside.error().message);
        return false;
    }
    spdlog::warn("[credential-store] damaged key set aside as {}; a new key is made and the secrets sealed "
                 "with the old one are lost",
        aside->string());
    return true;
}

Result<Key> CredentialStore::key_in(std::filesystem::path const& dir, bool for_write) const
{
    // Stays empty under CreatedEachOperation, where folder() has already made the directory.
    std::function<std::expected<void, std::string>()> make_folder;
    if (m_rule == FolderRule::CreatedWithKey) {
        make_folder = [&dir]() -> std::expected<void, std::string> {
            if (auto made = fs::create_dirs(dir, 0700); !made)
                return std::unexpected(fs::os_cause(made.error().message));
            return {};
        };
    }
    auto key = load_or_create_key_file(dir / m_key_file, make_folder);
    // Only a wrong length allows replacement. A key that could not be read may still be the right
    // one, and replacing it would lose the sessions it opens. After the file is set aside, the
    // second call finds no key and makes one.
    if (!key && key.error().step == Step::KeyLength && for_write && set_damaged_key_aside(dir / m_key_file))
        key = load_or_create_key_file(dir / m_key_file, make_folder);
    if (key)
        return *key;
    auto const& e = key.error();
    switch (e.step) {
    case Step::KeyLength:
        return make_error(with_length(m_messages.key_length, e.length));
    case Step::CreateFolder:
        return make_error(std::string(m_messages.create_folder) + e.cause);
    case Step::WriteKey:
        return make_error(std::string(m_messages.write_key) + e.cause);
    // ReadKey ends up here; the cipher steps cannot, as no sealing takes place in this method.
    default:
        return make_error(std::string(m_messages.read_key) + e.cause);
    }
}

Result<Key> CredentialStore::load_or_create_key() const
{
    std::lock_guard guard(m_lock);
    return key_in(TRY(folder()));
}

Result<std::optional<std::string>> CredentialStore::read_plain(std::string_view file) const
{
    std::lock_guard guard(m_lock);
    auto dir = TRY(folder());
    auto path = dir / file;
    struct stat st { };
    // Checked before the key is asked for, so that looking for a session in an empty store does
    // not create a key file.
    if (::stat(path.c_str(), &st) != 0)
        return std::optional<std::string> {};
    auto bytes = fs::read_file(path);
    if (!bytes)
        return make_error(std::string(m_messages.read_session) + fs::os_cause(bytes.error().message));
    if (bytes->size() < k_min_sealed_size)
        return make_error(with_length(m_messages.short_session, bytes->size()));
    // for_write stays false, so a read leaves a damaged key in place. If the key file is absent,
    // though, a new key is made here and the old session then fails to decrypt.
    auto key = TRY(key_in(dir));
    auto plain = unseal(key, *bytes);
    if (!plain) {
        // Separates a cipher that could not be set up from a file that does not match the key.
        auto prefix = plain.error().step == Step::CipherInit ? m_messages.cipher_init : m_messages.decrypt;
        return make_error(std::string(prefix) + plain.error().cause);
    }
    return std::optional<std::string> { std::move(*plain) };
}

Result<void> CredentialStore::write_plain(std::string_view file, std::string_view json) const
{
    std::lock_guard guard(m_lock);
    // The key comes first: for the connectors it is what creates the folder.
    auto key = TRY(key_in(TRY(folder()), true));
    auto sealed = seal(key, json);
    if (!sealed) {
        auto prefix = sealed.error().step == Step::CipherInit ? m_messages.cipher_init : m_messages.encrypt;
        return make_error(std::string(prefix) + sealed.error().cause);
    }
    auto dir = TRY(folder());
    // Sealing has succeeded by this point, so a failure before this line leaves the previous
    // session file as it was.
    if (auto written = fs::atomic_write(dir / file, *sealed, 0600); !written)
        return make_error(std::string(m_messages.write_session) + fs::os_cause(written.error().message));
    return {};
}

Result<void> CredentialStore::delete_session(std::string_view file) const
{
    std::lock_guard guard(m_lock);
    // Calls m_folder directly and not folder(), so a logout does not create the directory.
    auto dir = m_folder();
    if (!dir) {
        // An empty remove text makes the whole deletion best effort: even a folder that cannot be
        // resolved counts as success.
        if (m_messages.remove.empty())
            return {};
        return make_error(std::string(m_messages.app_data_dir) + dir.error().message);
    }
    // ENOENT and ENOTDIR mean there is no such file, which is the state the caller wants, so they
    // count as success too.
    if (::unlink((*dir / file).c_str()) != 0 && !m_messages.remove.empty() && errno != ENOENT && errno != ENOTDIR)
        return make_error(std::string(m_messages.remove) + errno_cause(errno));
    return {};
}

} // namespace zv::credential_store
