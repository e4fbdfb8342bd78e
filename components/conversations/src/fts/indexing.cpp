/*
 * Keeps a full-text index in SQLite in step with a folder of conversation files and notices when
 * the two drift apart. A conversation is flattened into searchable texts, which are compared by
 * hash with the stored rows so that only differences are written. The text in messages_fts and its
 * description in fts_rows share a rowid, and fts_convs holds one row per conversation, so changes
 * to the three belong in one transaction. Single updates and the full rebuild both go through
 * index_conversation_doc, each inside a transaction of its own. A search first compares file
 * counts, then either rebuilds on the spot or marks its result as coming from an index behind the
 * folder.
 */
#include <conversations/fts/indexing.hpp>
#include <conversations/fts/schema.hpp>
#include <conversations/lenient_json.hpp>
#include <conversations/store_paths.hpp>

#include <core/utf8.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <core/fs.hpp>
#include <dirent.h>
#include <chrono>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <utility>

namespace zv::conversations::fts {

namespace {

    // Switches and figures shared by the whole process. Each stands for itself and guards no other
    // data, so relaxed access is enough; figures read together may stem from different searches.
    std::atomic<bool> g_delta_reindex { true };
    std::atomic<bool> g_search_repair_worker { true };
    std::atomic<uint64_t> g_drift_detected { 0 };
    std::atomic<int64_t> g_last_disk_count { 0 };
    std::atomic<int64_t> g_last_indexed_count { 0 };

    // A missing field and one of another type both read as empty text, so callers need no error
    // path for odd documents.
    std::string text_field(json::Value const& object, std::string_view key)
    {
        auto const* v = object.find(key);
        return v && v->is_string() ? v->as_string() : std::string();
    }

    bool bool_field(json::Value const& object, std::string_view key)
    {
        auto const* v = object.find(key);
        return v && v->is_bool() && v->as_bool();
    }

    int64_t i64_field(json::Value const& object, std::string_view key)
    {
        auto const* v = object.find(key);
        if (!v)
            return 0;
        if (v->kind() == json::Kind::Int)
            return v->as_int();
        // An unsigned value above INT64_MAX gives 0 instead of wrapping to a negative number;
        // kinds other than Int and UInt also give 0.
        if (v->kind() == json::Kind::UInt && v->as_uint() <= static_cast<uint64_t>(INT64_MAX))
            return static_cast<int64_t>(v->as_uint());
        return 0;
    }

    // The part of a conversation stored in fts_convs. The defaulted comparison covers all four
    // fields, and equality is what lets an unchanged row go unwritten.
    struct ConvRow {
        std::string title;
        int64_t saved_at { 0 };
        int64_t starred { 0 };
        int64_t archived { 0 };
        bool operator==(ConvRow const&) const = default;
    };

    ConvRow conv_row_of(json::Value const& conversation)
    {
        return ConvRow { text_field(conversation, "title"), i64_field(conversation, "savedAt"),
            bool_field(conversation, "starred") ? 1 : 0, bool_field(conversation, "archived") ? 1 : 0 };
    }

    // The error is taken by value, before ROLLBACK runs on the same connection, and the result of
    // ROLLBACK is dropped so that the first failure is the one reported.
    SqlResult<void> rollback_with(Connection& db, SqlError error)
    {
        (void)db.execute_batch("ROLLBACK");
        return std::unexpected(std::move(error));
    }

    bool meta_is_pending(std::optional<std::string> const& v) { return v && *v == "1"; }

    // The store lists only names that are text; the count and the rebuild skip the others alike.
    bool counts_as_conversation_file(std::string_view name)
    {
        return is_conversation_file_name(name) && zv::is_valid_utf8(name);
    }

    // Files the last rebuild tried but could not index (unreadable, unparsable, no or a repeated
    // `convId`): counted on disk, never in the index, so they must not read as drift.
    constexpr char const* k_unindexed_key = "unindexed_files";

    // The number of files the folder should hold if the index is up to date. With 10 files of
    // which 2 could not be parsed, 8 indexed plus 2 unindexed gives 10, and there is no drift.
    SqlResult<int64_t> expected_on_disk(Connection& db)
    {
        auto indexed = count_indexed_conversations(db);
        if (!indexed)
            return indexed;
        auto unindexed = meta_get(db, k_unindexed_key);
        if (!unindexed)
            return std::unexpected(unindexed.error());
        int64_t extra = 0;
        if (*unindexed) {
            auto const& text = **unindexed;
            // If the stored text does not start with a number, from_chars leaves extra at 0.
            std::from_chars(text.data(), text.data() + text.size(), extra);
        }
        return *indexed + extra;
    }

} // namespace

bool delta_reindex() { return g_delta_reindex.load(std::memory_order_relaxed); }
void set_delta_reindex(bool on) { g_delta_reindex.store(on, std::memory_order_relaxed); }
bool search_repair_worker() { return g_search_repair_worker.load(std::memory_order_relaxed); }
void set_search_repair_worker(bool on) { g_search_repair_worker.store(on, std::memory_order_relaxed); }

// The object test comes first because find() is for objects. An empty id counts as no id, so such
// a document is never indexed under an empty key.
std::optional<std::string> document_conv_id(json::Value const& conversation)
{
    auto const* id = conversation.is_object() ? conversation.find("convId") : nullptr;
    if (!id || !id->is_string() || id->as_string().empty())
        return std::nullopt;
    return id->as_string();
}

// The result is stored in fts_rows and compared on later runs. A change to the constants or to the
// order of the input would make the stored rows look modified, and they would be rewritten at the
// next indexing.
uint64_t body_hash(std::string_view role, std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    for (char c : role)
        mix(static_cast<unsigned char>(c));
    // The zero byte separates the two parts; without it, role "ab" with text "c" and role "a" with
    // text "bc" would feed the same bytes.
    mix(0);
    for (char c : text)
        mix(static_cast<unsigned char>(c));
    return hash;
}

std::vector<FtsDoc> documents_of(json::Value const& conversation)
{
    std::vector<FtsDoc> docs;
    // The title uses index -1, which no message can have, and is added even when empty, so a
    // conversation without messages still has one row.
    docs.push_back({ "title", -1, text_field(conversation, "title") });
    auto const* messages = conversation.find("messages");
    if (!messages || !messages->is_array())
        return docs;
    int64_t idx = 0;
    for (auto const& m : messages->as_array()) {
        // The index advances before an entry can be skipped, so it stays the position in the
        // messages array: with a non-object in the middle of three entries, the others keep 0 and
        // 2.
        auto position = idx++;
        if (!m.is_object())
            continue;
        auto type = text_field(m, "type");
        std::string text;
        if (type == "tool") {
            if (auto const* ev = m.find("toolEvent"); ev && ev->is_object()) {
                auto name = text_field(*ev, "name");
                auto result = text_field(*ev, "result");
                // A tool named grep with the result "3 hits" is indexed as "grep :: 3 hits"; if
                // either part is empty the separator is left out.
                text = name;
                if (!name.empty() && !result.empty())
                    text += " :: ";
                text += result;
            }
        } else {
            text = text_field(m, "content");
        }
        // A message without text gets no document. If it had a row from earlier, that row finds no
        // match later on and is deleted.
        if (!text.empty())
            docs.push_back({ std::move(type), position, std::move(text) });
    }
    return docs;
}

// Opens no transaction itself and can fail after some rows have been written, so the caller must
// have one open, or a savepoint, and roll it back on error.
SqlResult<ReindexCounts> index_conversation_doc(
    Connection& db, std::string const& conv_id, json::Value const& conversation)
{
    auto row = conv_row_of(conversation);
    // Message index to rowid and stored hash. Entries are taken out as documents match them, so
    // what is left at the end has no counterpart in the conversation any more.
    std::map<int64_t, std::pair<int64_t, int64_t>> existing;
    {
        auto stmt = db.prepare("SELECT msg_idx, rowid, body_hash FROM fts_rows WHERE conv_id = ?1");
        if (!stmt)
            return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all({ conv_id }); !b)
            return std::unexpected(b.error());
        for (;;) {
            auto more = stmt->step();
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                break;
            existing[stmt->column_int(0)] = { stmt->column_int(1), stmt->column_int(2) };
        }
    }
    auto docs = documents_of(conversation);
    ReindexCounts counts;

    // Removes the same rowids from both tables, so no text is left without its description or the
    // other way round. `deleted` goes up once per rowid, not per table.
    auto delete_rows = [&](std::vector<int64_t> const& rowids) -> SqlResult<void> {
        if (rowids.empty())
            return {};
        auto del_fts = db.prepare("DELETE FROM messages_fts WHERE rowid = ?1");
        if (!del_fts)
            return std::unexpected(del_fts.error());
        auto del_row = db.prepare("DELETE FROM fts_rows WHERE rowid = ?1");
        if (!del_row)
            return std::unexpected(del_row.error());
        for (auto rowid : rowids) {
            for (auto* stmt : { &*del_fts, &*del_row }) {
                // A statement that has been stepped takes no new binding until it is reset, so the
                // reset comes first in each round.
                stmt->reset();
                if (auto b = stmt->bind(1, rowid); !b)
                    return b;
                if (auto s = stmt->step(); !s)
                    return std::unexpected(s.error());
            }
            ++counts.deleted;
        }
        return {};
    };
    auto rowids_of = [](auto const& map) {
        std::vector<int64_t> ids;
        for (auto const& [idx, entry] : map)
            ids.push_back(entry.first);
        return ids;
    };

    // With delta indexing off, the stored rows go first and everything is inserted anew. Clearing
    // the map is part of that: otherwise documents would match rowids that were just deleted, and
    // the updates would change nothing.
    if (!delta_reindex() && !existing.empty()) {
        if (auto r = delete_rows(rowids_of(existing)); !r)
            return std::unexpected(r.error());
        existing.clear();
    }

    // The four statements are prepared once here and reused for all documents.
    auto insert_fts = db.prepare("INSERT INTO messages_fts(text) VALUES (?1)");
    if (!insert_fts)
        return std::unexpected(insert_fts.error());
    auto insert_row
        = db.prepare("INSERT INTO fts_rows(rowid, conv_id, msg_idx, role, body_hash) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert_row)
        return std::unexpected(insert_row.error());
    auto update_fts = db.prepare("UPDATE messages_fts SET text = ?1 WHERE rowid = ?2");
    if (!update_fts)
        return std::unexpected(update_fts.error());
    auto update_row = db.prepare("UPDATE fts_rows SET role = ?1, body_hash = ?2 WHERE rowid = ?3");
    if (!update_row)
        return std::unexpected(update_row.error());

    // Resets before binding, since the statement may still be in the state the previous document
    // left it in.
    auto run = [](Statement& stmt, std::vector<SqlValue> const& params) -> SqlResult<void> {
        stmt.reset();
        if (auto b = stmt.bind_all(params); !b)
            return b;
        if (auto s = stmt.step(); !s)
            return std::unexpected(s.error());
        return {};
    };

    for (auto const& doc : docs) {
        // SQLite integers are signed 64-bit, so the hash is cast before storing as well as
        // comparing; large values turn negative but keep their bits.
        auto hash = static_cast<int64_t>(body_hash(doc.role, doc.text));
        auto found = existing.find(doc.msg_idx);
        if (found == existing.end()) {
            if (auto r = run(*insert_fts, { doc.text }); !r)
                return std::unexpected(r.error());
            // Has to be read straight after the text is inserted, before the next insert replaces
            // it. The same number then becomes the rowid in fts_rows, which links the two tables.
            auto rowid = db.last_insert_rowid();
            if (auto r = run(*insert_row, { rowid, conv_id, doc.msg_idx, doc.role, hash }); !r)
                return std::unexpected(r.error());
            ++counts.inserted;
            continue;
        }
        // Copies the pair out before the erase, which invalidates `found`.
        auto [rowid, stored_hash] = found->second;
        existing.erase(found);
        if (stored_hash == hash) {
            ++counts.unchanged;
            continue;
        }
        // Matching goes by position, so a message inserted at the front shifts the ones behind it,
        // and they are rewritten as updates, with one insert at the end.
        if (auto r = run(*update_fts, { doc.text, rowid }); !r)
            return std::unexpected(r.error());
        if (auto r = run(*update_row, { doc.role, hash, rowid }); !r)
            return std::unexpected(r.error());
        ++counts.updated;
    }
    // Removes positions that no longer carry text: if messages 0 to 4 were stored and only 0 to 2
    // remain, the rows of 3 and 4 go here.
    if (auto r = delete_rows(rowids_of(existing)); !r)
        return std::unexpected(r.error());

    auto stored = db.prepare("SELECT title, saved_at, starred, archived FROM fts_convs WHERE conv_id = ?1");
    if (!stored)
        return std::unexpected(stored.error());
    if (auto b = stored->bind_all({ conv_id }); !b)
        return std::unexpected(b.error());
    auto has_row = stored->step();
    if (!has_row)
        return std::unexpected(has_row.error());
    // Columns can be read only while the statement stands on a row, so has_row is tested first.
    bool same = *has_row
        && ConvRow { stored->column_text(0), stored->column_int(1), stored->column_int(2), stored->column_int(3) }
            == row;
    // Saves a write when nothing changed. Otherwise one statement covers both a new and a known
    // conversation, through the conflict on conv_id.
    if (!same) {
        auto r = db.execute("INSERT INTO fts_convs(conv_id, title, saved_at, starred, archived) "
                            "VALUES (?1, ?2, ?3, ?4, ?5) "
                            "ON CONFLICT(conv_id) DO UPDATE SET "
                            "title = excluded.title, saved_at = excluded.saved_at, "
                            "starred = excluded.starred, archived = excluded.archived",
            { conv_id, row.title, row.saved_at, row.starred, row.archived });
        if (!r)
            return std::unexpected(r.error());
    }
    return counts;
}

SqlResult<ReindexCounts> reindex_conversation(
    Connection& db, std::string const& conv_id, json::Value const& conversation)
{
    // A deferred transaction asks for the write lock only at its first write, so with delta
    // indexing on, a conversation that has not changed is merely read.
    if (auto r = db.execute_batch("BEGIN DEFERRED"); !r)
        return std::unexpected(r.error());
    auto counts = index_conversation_doc(db, conv_id, conversation);
    if (!counts) {
        (void)db.execute_batch("ROLLBACK");
        return counts;
    }
    // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
    // then fail, hence the ROLLBACK.
    if (auto r = db.execute_batch("COMMIT"); !r) {
        (void)db.execute_batch("ROLLBACK");
        return std::unexpected(r.error());
    }
    return counts;
}

SqlResult<void> deindex_conversation(Connection& db, std::string const& conv_id)
{
    if (auto r = db.execute_batch("BEGIN DEFERRED"); !r)
        return r;
    // The order matters: the first statement finds its rowids through fts_rows, so those rows may
    // be deleted only after it.
    for (auto const* sql : { "DELETE FROM messages_fts WHERE rowid IN (SELECT rowid FROM fts_rows WHERE conv_id = ?1)",
             "DELETE FROM fts_rows WHERE conv_id = ?1", "DELETE FROM fts_convs WHERE conv_id = ?1" }) {
        if (auto r = db.execute(sql, { conv_id }); !r)
            return rollback_with(db, r.error());
    }
    if (auto r = db.execute_batch("COMMIT"); !r)
        return rollback_with(db, r.error());
    return {};
}

uint64_t count_conversation_files(std::filesystem::path const& folder)
{
    // Runs before every search, so it reads the folder with plain readdir.
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as holding no conversations; the caller gets no error.
    if (!dir)
        return 0;
    uint64_t n = 0;
    while (auto const* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (counts_as_conversation_file(name))
            ++n;
    }
    ::closedir(dir);
    return n;
}

namespace {

    // The count of the last search, per folder, with the folder's state when it was taken.
    struct HeldCount {
        // Device and inode are kept with the time so that another folder put at the same path is
        // not taken for the old one.
        dev_t dev;
        ino_t ino;
        timespec mtime;
        uint64_t count;
    };
    std::mutex g_count_mutex;
    std::map<std::string, HeldCount> g_counts;

    // A folder changed this recently may change again within the same clock tick, which would
    // leave its time as it is: its count is not kept.
    constexpr auto k_settled = std::chrono::milliseconds(100);

    bool same_time(timespec const& a, timespec const& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

    // Every file created, renamed or removed in the folder moves its modification time, so a
    // count taken while the time stood still still holds.
    uint64_t count_conversation_files_between_changes(std::filesystem::path const& folder)
    {
        struct stat st;
        // Without a state to compare with, the folder is counted directly and nothing is held.
        if (::stat(folder.c_str(), &st) != 0)
            return count_conversation_files(folder);
        {
            // The lock is let go before the folder is read, so a slow listing does not hold up
            // other searches. Two threads may then count at the same time, and the later one
            // stores its result.
            std::lock_guard lock(g_count_mutex);
            auto it = g_counts.find(folder.native());
            if (it != g_counts.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino
                && same_time(it->second.mtime, st.st_mtim))
                return it->second.count;
        }
        timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The folder's state was taken before this count. A change during the listing moves the
        // modification time, so the next stat no longer matches what is stored here.
        auto count = count_conversation_files(folder);
        // The nanosecond part may be negative and the sum still comes out right: changed at 10.950
        // s and read at 11.020 s gives 1 s minus 930 ms, so 70 ms, too recent to keep. A
        // modification time in the future gives a negative age and is not kept either.
        auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
        std::lock_guard lock(g_count_mutex);
        if (age >= k_settled)
            g_counts[folder.native()] = { st.st_dev, st.st_ino, st.st_mtim, count };
        else
            g_counts.erase(folder.native());
        return count;
    }

} // namespace

// Returns true when the index was rebuilt, false when there was nothing to do or the write lock
// could not be had. The check is made once without a lock, which is cheap, and once more under it,
// because another connection may have done the rebuild in between.
SqlResult<bool> rebuild_if_needed(Connection& db, std::filesystem::path const& folder)
{
    auto disk = static_cast<int64_t>(count_conversation_files(folder));
    auto indexed = expected_on_disk(db);
    if (!indexed)
        return std::unexpected(indexed.error());
    // Matching counts are not enough: a pending mark in the meta table forces a rebuild as well.
    if (disk == *indexed) {
        auto pending = meta_get(db, "full_rebuild_pending");
        if (!pending)
            return std::unexpected(pending.error());
        if (!meta_is_pending(*pending))
            return false;
    }
    // Takes the write lock at once, so what the second check reads cannot change under it. A
    // failure here is not passed on as an error; the drift remains for a later call to find.
    if (!db.execute_batch("BEGIN IMMEDIATE"))
        return false;
    auto again = expected_on_disk(db);
    if (!again) {
        (void)db.execute_batch("ROLLBACK");
        return std::unexpected(again.error());
    }
    if (disk == *again) {
        auto pending = meta_get(db, "full_rebuild_pending");
        if (!pending) {
            (void)db.execute_batch("ROLLBACK");
            return std::unexpected(pending.error());
        }
        if (!meta_is_pending(*pending)) {
            if (auto c = db.execute_batch("COMMIT"); !c)
                return std::unexpected(c.error());
            return false;
        }
    }
    // Empties the tables inside the transaction, so a ROLLBACK further down brings the old index
    // back.
    if (auto r = db.execute_batch("DELETE FROM messages_fts; DELETE FROM fts_rows; DELETE FROM fts_convs;"); !r) {
        (void)db.execute_batch("ROLLBACK");
        return std::unexpected(r.error());
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that cannot be listed commits the emptied index and still returns true.
    if (ec) {
        if (auto c = db.execute_batch("COMMIT"); !c)
            return std::unexpected(c.error());
        return true;
    }
    int64_t tried = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (!counts_as_conversation_file(it->path().filename().string()))
            continue;
        // Counted before the file is read, so that files failing at a later step are included in
        // the difference worked out below.
        ++tried;
        auto text = zv::fs::read_file(it->path());
        if (!text)
            continue;
        auto doc = parse_json_lenient(*text);
        if (!doc)
            continue;
        if (auto id = document_conv_id(*doc)) {
            // A conversation that fails halfway leaves nothing: the search counts on every match
            // having its row and its conversation.
            if (!db.execute_batch("SAVEPOINT conversation"))
                continue;
            // ROLLBACK TO undoes the conversation's rows but leaves the savepoint on the stack, so
            // the RELEASE follows in both cases.
            if (!index_conversation_doc(db, *id, *doc))
                (void)db.execute_batch("ROLLBACK TO conversation");
            (void)db.execute_batch("RELEASE conversation");
        }
    }
    auto indexed_now = count_indexed_conversations(db);
    if (!indexed_now) {
        (void)db.execute_batch("ROLLBACK");
        return std::unexpected(indexed_now.error());
    }
    // With 10 files tried, one unparsable and two sharing an id, 8 conversations are indexed and 2
    // is stored, so the next comparison gives 8 + 2 = 10. The lower bound keeps the stored number
    // from going negative.
    if (auto r = meta_set(db, k_unindexed_key, std::to_string(std::max<int64_t>(0, tried - *indexed_now))); !r) {
        (void)db.execute_batch("ROLLBACK");
        return std::unexpected(r.error());
    }
    // Cleared in the same transaction as the new rows, so the mark disappears only if the rebuilt
    // index is really committed.
    if (auto r = meta_set(db, "full_rebuild_pending", "0"); !r) {
        (void)db.execute_batch("ROLLBACK");
        return std::unexpected(r.error());
    }
    if (auto c = db.execute_batch("COMMIT"); !c)
        return std::unexpected(c.error());
    return true;
}

SqlResult<json::Value> search_with_drift_check(
    Connection& db, std::filesystem::path const& folder, SearchRequest const& request)
{
    // Uses the held count, as this runs with each search, while rebuild_if_needed always counts
    // afresh.
    auto disk = static_cast<int64_t>(count_conversation_files_between_changes(folder));
    auto indexed = expected_on_disk(db);
    if (!indexed)
        return std::unexpected(indexed.error());
    auto pending = meta_get(db, "full_rebuild_pending");
    if (!pending)
        return std::unexpected(pending.error());
    // Only numbers are compared, so a file rewritten in place is not seen as drift; an added or
    // removed one is.
    bool drift = disk != *indexed || meta_is_pending(*pending);
    if (drift) {
        g_drift_detected.fetch_add(1, std::memory_order_relaxed);
        g_last_disk_count.store(disk, std::memory_order_relaxed);
        g_last_indexed_count.store(*indexed, std::memory_order_relaxed);
        // With the repair worker off, the search pays for the rebuild itself and then answers
        // without the mark. With it on, the search answers at once from the index as it stands.
        if (!search_repair_worker()) {
            if (auto r = rebuild_if_needed(db, folder); !r)
                return std::unexpected(r.error());
            return search_fts(db, request);
        }
    }
    auto result = search_fts(db, request);
    // The mark tells the caller that the result may be incomplete; a failed search is returned
    // unchanged.
    if (result && drift && result->is_object())
        result->as_object()["indexRebuilding"] = true;
    return result;
}

json::Value search_drift_stats()
{
    json::Object o;
    o["detected"] = g_drift_detected.load(std::memory_order_relaxed);
    // Both counts date from the last search that found drift and are 0 before the first. The
    // indexed figure includes the files known to be unindexable, since it comes from
    // expected_on_disk.
    o["last_disk_count"] = static_cast<long long>(g_last_disk_count.load(std::memory_order_relaxed));
    o["last_indexed_count"] = static_cast<long long>(g_last_indexed_count.load(std::memory_order_relaxed));
    o["repair_worker"] = search_repair_worker();
    return o;
}

} // namespace zv::conversations::fts
