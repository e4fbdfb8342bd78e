#pragma once
// The session-state files: one document per conversation under the application data folder,
// written through a temporary file and a rename, with a copy under ~/.kelvra/ke-fix-sessions
// while the document carries a repair-session id.
#include <session_state/clock.hpp>
#include <session_state/session_state_doc.hpp>
#include <session_state/update_op.hpp>
#include <session_state/update_ops.hpp>

#include <core/error.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

namespace zv::session_state {

inline constexpr size_t k_session_state_key_chars = 64;

// The file key of a conversation id: the id itself when it is at most 64 ASCII letters, digits,
// "-" and "_"; else its readable form and a hash of the whole id, so two ids never share a file.
std::string session_state_key(std::string_view conv_id);
// The key of earlier versions ("abc/déf" -> "abc_d_f", cut at 64), which two ids may share.
std::string legacy_session_state_key(std::string_view conv_id);

// The first eight ASCII hexadecimal digits of `id8`, or none when it holds fewer.
std::optional<std::string> ke_fix_copy_name(std::string_view id8);

// The documents of one conversation group, found through the kept group index.
struct GroupListing {
    std::vector<SessionStateDoc> group_docs; // in listing order
    std::unordered_set<std::string> conv_ids_with_document; // of every document of the folder
};

class SessionStateStore {
public:
    struct Places {
        // The application data folder, or the shell's reason why there is none.
        Result<std::filesystem::path> app_data_dir;
        // The home folder of the copy folder; resolved at each save.
        std::function<Result<std::filesystem::path>()> home_dir;
    };

    SessionStateStore(Places places, Clock clock);

    Clock const& clock() const { return m_clock; }

    Result<std::filesystem::path> app_data_dir() const;
    // None when the home folder cannot be told.
    std::optional<std::filesystem::path> home_dir() const;
    Result<std::filesystem::path> session_state_dir() const;
    Result<std::filesystem::path> session_state_file_path(std::optional<std::string> const& conv_id) const;

    // Where the old shared key put the document of a non-plain id; none for a plain one.
    std::optional<std::filesystem::path> legacy_session_state_file_path(std::string const& conv_id) const;

    // None for a missing, unreadable or unsupported file, or one holding another id's document
    // (a file under the old key is taken when it names this id); never an error.
    std::optional<SessionStateDoc> load_session_state(std::optional<std::string> const& conv_id) const;
    Result<void> save_session_state(SessionStateDoc const& doc, std::optional<std::string> const& conv_id) const;
    // One edit's result: appended to the document's edit log when `from_stored` says `doc` is the
    // document as this store last read it with `op` applied at `now_ms`, else written whole.
    Result<void> save_session_state_edit(SessionStateDoc const& doc, std::string const& conv_id, UpdateOp const& op,
        int64_t now_ms, bool from_stored) const;
    Result<void> remove_session_state(std::optional<std::string> const& conv_id) const;
    // Every readable document of a session-state folder, in listing order.
    std::vector<SessionStateDoc> load_all_session_states(std::filesystem::path const& folder) const;
    std::vector<SessionStateDoc> load_all_session_states() const;
    // The documents whose group is `group_id`, parsing only the files changed since the index
    // last saw them (the index lives beside the documents, as ".convgroup_index").
    GroupListing load_group(std::string const& group_id) const;
    // Writes in order; on a failure restores the entries already written, newest first.
    Result<void> save_session_states(std::vector<SessionStateWrite> const& writes) const;
    // "rollback appliqué" or "rollback incomplet".
    std::string restore_session_states(std::vector<SessionStateWrite> const& writes) const;
    SessionStateDoc new_session_state_doc(std::optional<std::string> conv_id) const;

private:
    // The document of one file, from what is kept when the file has not changed since.
    std::optional<SessionStateDoc> read_doc_file(std::filesystem::path const& path) const;
    // Moves an unreadable file, or another id's document, out of the way of `owner`'s write.
    void move_unreadable_aside(std::filesystem::path const& target, std::optional<std::string> const& owner) const;
    // Drops the id's file under the old key once its document is written under the new one.
    void remove_legacy_file(std::string const& conv_id) const;
    void write_ke_fix_copy(SessionStateDoc const& doc, std::string const& bytes) const;

    struct Kept;
    static void read_group_index(Kept& kept, std::filesystem::path const& index_path);
    static void save_group_index(Kept& kept, std::filesystem::path const& index_path,
        std::vector<std::string> const& changed, std::vector<std::string> const& gone);

    Places m_places;
    Clock m_clock;
    // Parsed documents and the group index, shared by the copies of one store.
    std::shared_ptr<Kept> m_kept;
};

} // namespace zv::session_state
