#pragma once
// A credential store: one folder with a 32-byte key file and sealed session files, each the
// compact JSON of one record. The instances differ by folder, file names, record and wording.
#include <credential_store/sealed.hpp>

#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zv::credential_store {

// The message of each failure, the cause appended; "{}" stands for a length.
struct Messages {
    std::string_view app_data_dir;
    std::string_view create_folder;
    std::string_view read_key;
    std::string_view key_length;
    std::string_view write_key;
    std::string_view read_session;
    std::string_view short_session;
    std::string_view cipher_init;
    std::string_view decrypt;
    std::string_view parse;
    std::string_view serialize;
    std::string_view encrypt;
    std::string_view write_session;
    std::string_view remove; // empty: a failed removal is ignored
};

// The maker and OpenAI accounts' wording.
extern Messages const k_messages_a;
// The connectors' wording.
extern Messages const k_messages_b;

enum class FolderRule : uint8_t {
    // The folder is resolved and created at the start of every operation.
    CreatedEachOperation,
    // The caller resolved it; it is created only just before a new key file is written.
    CreatedWithKey,
};

class CredentialStore {
public:
    // `folder` gives the folder's path (its failure is worded with `app_data_dir`); `lock`
    // serialises the operations of every store object sharing it.
    CredentialStore(std::function<Result<std::filesystem::path>()> folder, std::string key_file,
        Messages const& messages, FolderRule rule, std::mutex& lock);

    Result<Key> load_or_create_key() const;

    // The plain text of a session file; none when the file does not exist (no key is made).
    Result<std::optional<std::string>> read_plain(std::string_view file) const;
    // Seals `json` under a fresh nonce and replaces the file (temporary file renamed, 0600).
    Result<void> write_plain(std::string_view file, std::string_view json) const;
    Result<void> delete_session(std::string_view file) const;

    template<typename R> Result<std::optional<R>> read_session(std::string_view file) const
    {
        auto plain = TRY(read_plain(file));
        if (!plain)
            return std::optional<R> {};
        auto record = json::from_text<R>(*plain);
        if (!record)
            return make_error(std::string(m_messages.parse) + record.error().message);
        return std::optional<R> { std::move(*record) };
    }

    template<typename R> Result<void> write_session(std::string_view file, R const& record) const
    {
        return write_plain(file, json::to_text(record));
    }

    Messages const& messages() const { return m_messages; }

private:
    Result<std::filesystem::path> folder() const;
    // Before a write (`for_write`), a key of the wrong length is replaced by a new one.
    Result<Key> key_in(std::filesystem::path const& folder, bool for_write = false) const;

    std::function<Result<std::filesystem::path>()> m_folder;
    std::string m_key_file;
    Messages const& m_messages;
    FolderRule m_rule;
    std::mutex& m_lock;
};

} // namespace zv::credential_store
