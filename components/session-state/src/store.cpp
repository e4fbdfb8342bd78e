#include <session_state/store.hpp>

#include <session_state/doc_format.hpp>

#include "edit_log.hpp"
#include "file_io.hpp"

#include <core/id_file_key.hpp>

#include <core/json/reader.hpp>
#include <core/json/writer.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <unordered_map>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <system_error>
#include <unistd.h>

namespace zv::session_state {

namespace fs = std::filesystem;

namespace {

    using file_io::FileStamp;
    using file_io::read_text;

    // Enough for the conversations being worked on at once; the rest is read again when asked for.
    constexpr size_t k_kept_docs = 32;
    constexpr char const* k_group_index_name = ".convgroup_index";
    // A small document's log grows to this before it is folded in.
    constexpr int64_t k_log_floor_bytes = 64 * 1024;

    // What the group index knows of one file, by the version it last read.
    struct GroupIndexEntry {
        FileStamp stamp;
        std::optional<std::string> conv_id;
        std::optional<std::string> group_id;
        uint64_t seen_in { 0 }; // the last folder scan that listed the file
    };
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view> {}(name); }
    };
    using GroupIndex = std::unordered_map<std::string, GroupIndexEntry, NameHash, std::equal_to<>>;

    // A file under a name two ids may share belongs to the id its document names.
    bool belongs_to(SessionStateDoc const& doc, std::string const& conv_id, bool name_is_shared)
    {
        if (doc.conv_id)
            return *doc.conv_id == conv_id;
        return !name_is_shared;
    }

}

std::string session_state_key(std::string_view conv_id) { return id_file_key(conv_id, k_session_state_key_chars); }

std::string legacy_session_state_key(std::string_view conv_id)
{
    return legacy_id_file_key(conv_id, k_session_state_key_chars);
}

std::optional<std::string> ke_fix_copy_name(std::string_view id8)
{
    std::string digits;
    for (char c : id8) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        if (digits.size() == 8)
            return digits;
    }
    return std::nullopt;
}

// An edit reads its document once per new version of the file, not once per call; the group
// index knows each file's group and id by the version it last read.
struct SessionStateStore::Kept {
    struct Doc {
        FileStamp stamp;
        std::optional<FileStamp> log_stamp;
        SessionStateDoc doc;
        uint64_t used { 0 };
    };

    std::mutex mutex;
    std::unordered_map<std::string, Doc> docs;
    uint64_t uses { 0 };
    // By file name, for the folder `index_folder`.
    GroupIndex index;
    fs::path index_folder;
    uint64_t scans { 0 };
    // The index file: the size of its whole write, what was appended since, and whether it ends
    // on a whole line (else the next save writes it whole).
    int64_t index_whole_bytes { 0 };
    int64_t index_appended_bytes { 0 };
    bool index_appendable { false };

    std::optional<SessionStateDoc> doc_at(
        fs::path const& path, FileStamp const& stamp, std::optional<FileStamp> const& log_stamp)
    {
        std::lock_guard lock(mutex);
        auto it = docs.find(path.string());
        if (it == docs.end() || it->second.stamp != stamp || it->second.log_stamp != log_stamp)
            return std::nullopt;
        it->second.used = ++uses;
        return it->second.doc;
    }

    bool holds(fs::path const& path, FileStamp const& stamp, std::optional<FileStamp> const& log_stamp)
    {
        std::lock_guard lock(mutex);
        auto it = docs.find(path.string());
        return it != docs.end() && it->second.stamp == stamp && it->second.log_stamp == log_stamp;
    }

    void keep(fs::path const& path, FileStamp const& stamp, std::optional<FileStamp> const& log_stamp,
        SessionStateDoc const& doc)
    {
        std::lock_guard lock(mutex);
        if (docs.size() >= k_kept_docs && !docs.contains(path.string())) {
            auto oldest = std::min_element(
                docs.begin(), docs.end(), [](auto const& a, auto const& b) { return a.second.used < b.second.used; });
            docs.erase(oldest);
        }
        docs[path.string()] = Doc { stamp, log_stamp, doc, ++uses };
    }

    // Brings the kept document of `path` forward by one edit, when it is the version the edit was
    // made on: replaying the edit at its moment gives the editor's document without a copy of it.
    bool advance(fs::path const& path, FileStamp const& stamp, std::optional<FileStamp> const& log_before,
        std::optional<FileStamp> const& log_after, UpdateOp const& op, int64_t now_ms)
    {
        std::lock_guard lock(mutex);
        auto it = docs.find(path.string());
        if (it == docs.end() || it->second.stamp != stamp || it->second.log_stamp != log_before)
            return false;
        if (!edit_log::apply_edit(it->second.doc, op, now_ms)) {
            docs.erase(it);
            return false;
        }
        it->second.log_stamp = log_after;
        it->second.used = ++uses;
        return true;
    }

    void forget(fs::path const& path)
    {
        std::lock_guard lock(mutex);
        docs.erase(path.string());
    }
};

SessionStateStore::SessionStateStore(Places places, Clock clock)
    : m_places(std::move(places))
    , m_clock(std::move(clock))
    , m_kept(std::make_shared<Kept>())
{
}

std::optional<SessionStateDoc> SessionStateStore::read_doc_file(fs::path const& path) const
{
    fs::path const log = edit_log::path_beside(path);
    auto log_stamp = file_io::stamp_of(log);
    if (auto stamp = file_io::stamp_of(path)) {
        if (auto kept = m_kept->doc_at(path, *stamp, log_stamp))
            return kept;
    }
    auto read = file_io::read_stamped(path);
    if (!read) {
        m_kept->forget(path);
        return std::nullopt;
    }
    auto doc = read_stored_session_state(read->text);
    if (!doc)
        return std::nullopt;
    // The edits made since the document was last written whole.
    if (log_stamp) {
        auto base = edit_log::mark_of(path);
        auto log_text = file_io::read_stamped(log);
        if (base && log_text) {
            edit_log::replay(*doc, log_text->text, *base);
            log_stamp = log_text->stamp;
        }
    }
    m_kept->keep(path, read->stamp, log_stamp, *doc);
    return doc;
}

Result<fs::path> SessionStateStore::app_data_dir() const
{
    if (!m_places.app_data_dir)
        return make_error("app_data_dir: " + m_places.app_data_dir.error().message);
    return *m_places.app_data_dir;
}

std::optional<fs::path> SessionStateStore::home_dir() const
{
    if (!m_places.home_dir)
        return std::nullopt;
    auto home = m_places.home_dir();
    if (!home)
        return std::nullopt;
    return std::move(*home);
}

Result<fs::path> SessionStateStore::session_state_dir() const
{
    auto dir = TRY(app_data_dir());
    return dir / "session_state";
}

Result<fs::path> SessionStateStore::session_state_file_path(std::optional<std::string> const& conv_id) const
{
    auto dir = TRY(session_state_dir());
    if (!conv_id || conv_id->empty())
        return dir / "session_state.json";
    return dir / ("session_state__" + session_state_key(*conv_id) + ".json");
}

std::optional<fs::path> SessionStateStore::legacy_session_state_file_path(std::string const& conv_id) const
{
    auto dir = session_state_dir();
    if (!dir || conv_id.empty() || is_plain_file_id(conv_id, k_session_state_key_chars))
        return std::nullopt;
    return *dir / ("session_state__" + legacy_session_state_key(conv_id) + ".json");
}

std::optional<SessionStateDoc> SessionStateStore::load_session_state(std::optional<std::string> const& conv_id) const
{
    auto path = session_state_file_path(conv_id);
    if (!path)
        return std::nullopt;
    if (!conv_id || conv_id->empty())
        return read_doc_file(*path);
    if (auto doc = read_doc_file(*path))
        return belongs_to(*doc, *conv_id, false) ? std::move(doc) : std::nullopt;
    // Written before ids got names of their own: taken only when it names this id.
    auto legacy = legacy_session_state_file_path(*conv_id);
    if (!legacy)
        return std::nullopt;
    auto doc = read_doc_file(*legacy);
    if (!doc || !belongs_to(*doc, *conv_id, true))
        return std::nullopt;
    return doc;
}

void SessionStateStore::move_unreadable_aside(fs::path const& target, std::optional<std::string> const& owner) const
{
    std::error_code ec;
    if (!fs::is_regular_file(target, ec))
        return;
    auto stored = read_doc_file(target);
    if (stored && (!owner || belongs_to(*stored, *owner, false)))
        return;
    // Another id's document under an old shared name moves to its own name, never overwritten.
    if (stored && stored->conv_id && !stored->conv_id->empty()) {
        auto own = session_state_file_path(stored->conv_id);
        if (own && *own != target && !fs::exists(fs::symlink_status(*own, ec))
            && ::rename(target.c_str(), own->c_str()) == 0)
            return;
    }
    // Whatever the file held stays on disk for the user to recover.
    fs::path aside = target;
    aside += fmt::format(".unreadable-{}", m_clock.now_ms());
    fs::rename(target, aside, ec);
}

void SessionStateStore::write_ke_fix_copy(SessionStateDoc const& doc, std::string const& bytes) const
{
    if (!doc.id8 || doc.id8->empty())
        return;
    auto name = ke_fix_copy_name(*doc.id8);
    if (!name)
        return;
    auto home = home_dir();
    if (!home)
        return;
    fs::path const folder = *home / ".kelvra" / "ke-fix-sessions";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return;
    // Readers of the copies (other slots, the listings) see the old copy or the new one whole.
    (void)file_io::replace_file(folder / (*name + ".json"), bytes, 0600);
}

Result<void> SessionStateStore::save_session_state(
    SessionStateDoc const& doc, std::optional<std::string> const& conv_id) const
{
    auto dir = TRY(session_state_dir());
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec)
            return make_error(fmt::format("mkdir {}: {}", dir.string(), ec.message()));
    }
    auto target = TRY(session_state_file_path(conv_id));
    std::string const bytes = write_session_state_doc(doc);
    if (!target.has_filename())
        return make_error(fmt::format("chemin sans nom de fichier : {}", target.string()));
    bool const keyed = conv_id && !conv_id->empty();
    move_unreadable_aside(target, keyed ? conv_id : std::nullopt);
    FileStamp written;
    if (auto replaced = file_io::replace_file(target, bytes, 0644, &written); !replaced) {
        m_kept->forget(target);
        return replaced;
    }
    // The whole document holds the edits logged since the last one.
    ::unlink(edit_log::path_beside(target).c_str());
    // What the writer wrote reads back as this document (the round trip is tested).
    if (written.inode != 0)
        m_kept->keep(target, written, std::nullopt, doc);
    if (keyed)
        remove_legacy_file(*conv_id);
    write_ke_fix_copy(doc, bytes);
    return {};
}

Result<void> SessionStateStore::save_session_state_edit(SessionStateDoc const& doc, std::string const& conv_id,
    UpdateOp const& op, int64_t now_ms, bool from_stored) const
{
    auto target = TRY(session_state_file_path(conv_id));
    auto base = edit_log::mark_of(target);
    auto stamp = file_io::stamp_of(target);
    fs::path const log = edit_log::path_beside(target);
    auto const log_before = file_io::stamp_of(log);
    // An edit is logged only after a document of this id that the store read as it stands, and
    // when nothing else is written with the document (a repair session's copy).
    bool const loggable = base && stamp && from_stored && !(doc.id8 && !doc.id8->empty())
        && m_kept->holds(target, *stamp, log_before);
    if (!loggable)
        return save_session_state(doc, conv_id);
    auto log_size = edit_log::append(log, *base, op, now_ms);
    if (!log_size)
        return std::unexpected(log_size.error());
    // Past the document's own size the log is folded in: a read replays at most that much.
    if (*log_size > std::max<int64_t>(base->size, k_log_floor_bytes))
    {
        // The edit is already safe in the log: a fold that fails is tried again at the next edit.
        (void)save_session_state(doc, conv_id);
        return {};
    }
    auto const log_after = file_io::stamp_of(log);
    if (!log_after)
        m_kept->forget(target);
    else if (!m_kept->advance(target, *stamp, log_before, log_after, op, now_ms))
        m_kept->keep(target, *stamp, log_after, doc);
    return {};
}

void SessionStateStore::remove_legacy_file(std::string const& conv_id) const
{
    auto legacy = legacy_session_state_file_path(conv_id);
    if (!legacy)
        return;
    auto doc = read_doc_file(*legacy);
    if (doc && belongs_to(*doc, conv_id, true))
        ::unlink(legacy->c_str());
}

Result<void> SessionStateStore::remove_session_state(std::optional<std::string> const& conv_id) const
{
    auto path = TRY(session_state_file_path(conv_id));
    bool const keyed = conv_id && !conv_id->empty();
    if (keyed)
        remove_legacy_file(*conv_id);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return {};
    // Another id's document left under this name by the old rule is not this id's to remove.
    if (keyed) {
        auto doc = read_doc_file(path);
        if (doc && !belongs_to(*doc, *conv_id, false))
            return {};
    }
    fs::remove(path, ec);
    ::unlink(edit_log::path_beside(path).c_str());
    m_kept->forget(path);
    if (ec)
        return make_error(fmt::format("remove {}: {}", path.string(), ec.message()));
    return {};
}

std::vector<SessionStateDoc> SessionStateStore::load_all_session_states(fs::path const& folder) const
{
    std::vector<SessionStateDoc> docs;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return docs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto const& path = it->path();
        if (path.extension() != ".json" || path.filename() == k_group_index_name)
            continue;
        if (auto doc = read_doc_file(path))
            docs.push_back(std::move(*doc));
    }
    return docs;
}

std::vector<SessionStateDoc> SessionStateStore::load_all_session_states() const
{
    auto dir = session_state_dir();
    if (!dir)
        return {};
    return load_all_session_states(*dir);
}

namespace {

    void write_stamp(json::Writer& w, FileStamp const& stamp)
    {
        w.begin_array();
        w.u64(stamp.device);
        w.u64(stamp.inode);
        w.i64(stamp.size);
        w.i64(stamp.changed_ns);
        w.end_array();
    }

    void write_optional_text(json::Writer& w, std::optional<std::string> const& text)
    {
        if (text)
            w.string(*text);
        else
            w.null();
    }

    // The members of one entry, without the braces around them.
    void write_entry_members(json::Writer& w, GroupIndexEntry const& entry)
    {
        w.key("stamp");
        write_stamp(w, entry.stamp);
        w.key("conv_id");
        write_optional_text(w, entry.conv_id);
        w.key("convgroup_id");
        write_optional_text(w, entry.group_id);
    }

    // The whole index: one object by file name, on one line.
    std::string whole_index_text(GroupIndex const& index)
    {
        std::vector<GroupIndex::const_pointer> rows;
        rows.reserve(index.size());
        for (auto const& row : index)
            rows.push_back(&row);
        std::sort(rows.begin(), rows.end(), [](auto a, auto b) { return a->first < b->first; });
        json::Writer w;
        w.begin_object();
        for (auto const* row : rows) {
            w.key(row->first);
            w.begin_object();
            write_entry_members(w, row->second);
            w.end_object();
        }
        w.end_object();
        return w.take() + "\n";
    }

    // One change after the whole index: a file's new version, or its removal (no entry).
    std::string index_change_line(std::string_view name, GroupIndexEntry const* entry)
    {
        json::Writer w;
        w.begin_object();
        w.key("name");
        w.string(name);
        if (entry) {
            write_entry_members(w, *entry);
        } else {
            w.key("stamp");
            w.null();
        }
        w.end_object();
        return w.take() + "\n";
    }

    std::optional<FileStamp> stamp_from(json::Value const& tree)
    {
        if (!tree.is_array() || tree.as_array().size() != 4)
            return std::nullopt;
        auto const& a = tree.as_array();
        auto number = [](json::Value const& v) -> std::optional<int64_t> {
            if (v.kind() == json::Kind::UInt)
                return static_cast<int64_t>(v.as_uint());
            if (v.kind() == json::Kind::Int)
                return v.as_int();
            return std::nullopt;
        };
        auto device = number(a[0]), inode = number(a[1]), size = number(a[2]), changed = number(a[3]);
        if (!device || !inode || !size || !changed)
            return std::nullopt;
        return FileStamp { static_cast<uint64_t>(*device), static_cast<uint64_t>(*inode), *size, *changed };
    }

    std::optional<std::string> text_member(json::Value const& tree, char const* name)
    {
        auto const* member = tree.find(name);
        if (!member || !member->is_string())
            return std::nullopt;
        return member->as_string();
    }

    std::optional<GroupIndexEntry> entry_from(json::Value const& tree)
    {
        auto const* stamp = tree.find("stamp");
        auto parsed = stamp ? stamp_from(*stamp) : std::nullopt;
        if (!parsed)
            return std::nullopt;
        return GroupIndexEntry { *parsed, text_member(tree, "conv_id"), text_member(tree, "convgroup_id") };
    }

}

// The index file as the last writer left it: the whole index on its first line, then one line
// per change; a line that does not read whole (a torn tail) ends it.
void SessionStateStore::read_group_index(Kept& kept, fs::path const& index_path)
{
    kept.index.clear();
    kept.index_whole_bytes = kept.index_appended_bytes = 0;
    kept.index_appendable = false;
    auto text = read_text(index_path);
    if (!text)
        return;
    std::string_view const all(*text);
    size_t const first_end = std::min(all.find('\n'), all.size());
    auto tree = json::parse(all.substr(0, first_end));
    if (!tree || !tree->is_object())
        return;
    for (auto const& [name, row] : tree->as_object()) {
        if (auto entry = entry_from(row))
            kept.index[name] = std::move(*entry);
    }
    kept.index_whole_bytes = static_cast<int64_t>(first_end);
    size_t at = first_end + 1;
    while (at <= all.size()) {
        auto const end = all.find('\n', at);
        if (end == std::string_view::npos)
            break;
        auto line = json::parse(all.substr(at, end - at));
        if (!line || !line->is_object())
            break;
        auto name = text_member(*line, "name");
        if (!name)
            break;
        if (auto entry = entry_from(*line))
            kept.index[*name] = std::move(*entry);
        else
            kept.index.erase(*name);
        at = end + 1;
    }
    kept.index_appended_bytes = static_cast<int64_t>(at - std::min(at, first_end + 1));
    kept.index_appendable = at == all.size();
}

// The index is a cache, checked against every file at each use, so it is not flushed: a lost
// write costs a re-read. A change costs a line; past the whole index's size it is written whole.
void SessionStateStore::save_group_index(
    Kept& kept, fs::path const& index_path, std::vector<std::string> const& changed, std::vector<std::string> const& gone)
{
    std::string lines;
    for (auto const& name : changed) {
        auto entry = kept.index.find(name);
        lines += index_change_line(name, entry == kept.index.end() ? nullptr : &entry->second);
    }
    for (auto const& name : gone)
        lines += index_change_line(name, nullptr);
    bool appended = false;
    int64_t const grown = kept.index_appended_bytes + static_cast<int64_t>(lines.size());
    if (kept.index_appendable && grown <= std::max<int64_t>(kept.index_whole_bytes, 4096)) {
        int const fd = ::open(index_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            appended = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
            ::close(fd);
        }
    }
    if (appended) {
        kept.index_appended_bytes = grown;
        return;
    }
    std::string const whole = whole_index_text(kept.index);
    kept.index_appendable = file_io::replace_file(index_path, whole, 0600).has_value();
    kept.index_whole_bytes = static_cast<int64_t>(whole.size()) - 1;
    kept.index_appended_bytes = 0;
}

GroupListing SessionStateStore::load_group(std::string const& group_id) const
{
    GroupListing out;
    auto dir = session_state_dir();
    if (!dir)
        return out;
    fs::path const index_path = *dir / k_group_index_name;
    Kept& kept = *m_kept;
    std::unique_lock lock(kept.mutex);

    // 1. The index as last written, by this process or another one, when none is held yet.
    if (kept.index_folder != *dir) {
        read_group_index(kept, index_path);
        kept.index_folder = *dir;
    }

    // 2. Every document of the folder in listing order; only a file whose version the index does
    // not know is read, and a group member's file is read whole.
    DIR* listing = ::opendir(dir->c_str());
    if (!listing)
        return out;
    uint64_t const scan = ++kept.scans;
    out.conv_ids_with_document.reserve(kept.index.size());
    std::vector<std::string> changed;
    std::vector<fs::path> member_paths;
    while (dirent const* item = ::readdir(listing)) {
        std::string_view const name(item->d_name);
        if (name.size() <= 5 || !name.ends_with(".json"))
            continue;
        struct stat info { };
        if (::fstatat(::dirfd(listing), item->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            continue;
        FileStamp const stamp = file_io::stamp_of(info);
        auto known = kept.index.find(name);
        if (known == kept.index.end() || known->second.stamp != stamp) {
            auto read = file_io::read_stamped(*dir / name);
            auto doc = read ? read_stored_session_state(read->text) : std::nullopt;
            GroupIndexEntry entry { read ? read->stamp : stamp, std::nullopt, std::nullopt };
            if (doc) {
                entry.conv_id = doc->conv_id;
                entry.group_id = doc->convgroup_id;
            }
            known = kept.index.insert_or_assign(std::string(name), std::move(entry)).first;
            changed.emplace_back(name);
        }
        known->second.seen_in = scan;
        if (known->second.conv_id)
            out.conv_ids_with_document.insert(*known->second.conv_id);
        if (known->second.group_id == group_id)
            member_paths.push_back(*dir / name);
    }
    ::closedir(listing);
    std::vector<std::string> gone;
    for (auto entry = kept.index.begin(); entry != kept.index.end();) {
        if (entry->second.seen_in == scan) {
            ++entry;
        } else {
            gone.push_back(entry->first);
            entry = kept.index.erase(entry);
        }
    }

    // 3. What changed goes to the index file.
    if (!changed.empty() || !gone.empty())
        save_group_index(kept, index_path, changed, gone);
    lock.unlock();

    // 4. The members whole, with their logged edits; a file changed since counts by what it holds now.
    for (auto const& path : member_paths) {
        auto doc = read_doc_file(path);
        if (doc && doc->convgroup_id == group_id)
            out.group_docs.push_back(std::move(*doc));
    }
    return out;
}

Result<void> SessionStateStore::save_session_states(std::vector<SessionStateWrite> const& writes) const
{
    for (size_t k = 0; k < writes.size(); ++k) {
        auto written = save_session_state(writes[k].doc, writes[k].conv_id);
        if (written)
            continue;
        std::vector<std::string> restore_errors;
        for (size_t j = k; j-- > 0;) {
            auto const& entry = writes[j];
            auto restored = entry.previous ? save_session_state(*entry.previous, entry.conv_id)
                                           : remove_session_state(entry.conv_id);
            if (!restored)
                restore_errors.push_back(restored.error().message);
        }
        std::string outcome = "rollback appliqué";
        if (!restore_errors.empty())
            outcome = fmt::format("rollback incomplet : {}", fmt::join(restore_errors, " ; "));
        return make_error(fmt::format("{} ({})", written.error().message, outcome));
    }
    return {};
}

std::string SessionStateStore::restore_session_states(std::vector<SessionStateWrite> const& writes) const
{
    bool complete = true;
    for (size_t j = writes.size(); j-- > 0;) {
        auto const& entry = writes[j];
        auto restored
            = entry.previous ? save_session_state(*entry.previous, entry.conv_id) : remove_session_state(entry.conv_id);
        complete = complete && restored.has_value();
    }
    return complete ? "rollback appliqué" : "rollback incomplet";
}

SessionStateDoc SessionStateStore::new_session_state_doc(std::optional<std::string> conv_id) const
{
    return session_state::new_session_state_doc(std::move(conv_id), m_clock.now_text());
}

} // namespace zv::session_state
