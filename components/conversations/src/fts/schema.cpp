/*
 * Opens, checks and replaces the SQLite full-text index of a conversations folder, and measures
 * its condition. Callers enter through open_search_index, which connects, compares the stored
 * schema version, and then keeps the file, builds the schema in an empty one, or discards old
 * tables and marks a full rebuild as due. If SQLite reports damage, the files are moved aside and
 * the opening is tried once more. The remaining functions take an open connection or the folder
 * and serve maintenance: integrity check, WAL checkpoint, size and segment figures.
 */
#include <conversations/fts/rank.hpp>
#include <conversations/fts/schema.hpp>

#include <charconv>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <system_error>

namespace zv::conversations::fts {

namespace {

    // messages_fts holds the text alone, so the conversation, message number and role are kept in
    // fts_rows, where the unique index allows one row per (conv_id, msg_idx). Each statement says
    // IF NOT EXISTS, so running the batch over a table of an older shape leaves that table as it
    // is: old tables must be dropped first.
    constexpr char const* k_schema_batch = R"sql(
CREATE TABLE IF NOT EXISTS fts_meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
    text,
    tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS fts_rows (
    rowid INTEGER PRIMARY KEY,
    conv_id TEXT NOT NULL,
    msg_idx INTEGER NOT NULL,
    role TEXT NOT NULL,
    body_hash INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS fts_rows_conv_msg
    ON fts_rows(conv_id, msg_idx);
CREATE TABLE IF NOT EXISTS fts_convs (
    conv_id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    saved_at INTEGER NOT NULL,
    starred INTEGER NOT NULL,
    archived INTEGER NOT NULL
);
)sql";

    // Appends to the file name itself: "index" and "-wal" give "index-wal", where operator/ would
    // make a child path.
    std::filesystem::path with_suffix(std::filesystem::path const& path, char const* suffix)
    {
        auto p = path;
        p += suffix;
        return p;
    }

    // A signed 64-bit decimal with an optional sign and nothing else around it.
    bool reads_as_version(std::string const& text)
    {
        std::string_view digits = text;
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty())
            return false;
        uint64_t value = 0;
        // The sign is already cut off and from_chars takes none for an unsigned type, so "+-5" is
        // refused. Comparing end with the end of the text refuses trailing characters, as in "5x".
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size())
            return false;
        // The negative side reaches one further: 9223372036854775808 passes with a minus sign and
        // is refused without one.
        if (value > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0))
            return false;
        // Numbers are compared, not texts, so "+007" counts as 7.
        return !negative && value == static_cast<uint64_t>(k_schema_version);
    }

} // namespace

std::filesystem::path index_path(std::filesystem::path const& conversations_folder)
{
    return conversations_folder / k_index_file_name;
}

// Opens or creates the file without looking at its schema. SQLITE_OPEN_NOMUTEX turns off SQLite's
// own locking of the connection, so it may pass from thread to thread but must not be used by two
// at once.
SqlResult<Connection> open_index_connection(std::filesystem::path const& conversations_folder)
{
    auto path = index_path(conversations_folder);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand out a handle even on failure, and the message lives in it, so it is read
        // before the close. The mask keeps the primary code that is_damaged_index compares: 526
        // (SQLITE_CANTOPEN_ISDIR) becomes 14.
        SqlError err { rc & 0xff, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc) };
        sqlite3_close_v2(raw);
        return std::unexpected(err);
    }
    Connection db(raw, path);
    // A statement that meets a lock waits up to three seconds before it fails with SQLITE_BUSY.
    if (int brc = sqlite3_busy_timeout(raw, 3000); brc != SQLITE_OK)
        return std::unexpected(db.last_error());
    // The answer and a failure of the journal switch are both ignored.
    if (auto stmt = db.prepare("PRAGMA journal_mode=WAL"))
        (void)stmt->step();
    if (auto r = db.execute_batch("PRAGMA wal_autocheckpoint=1000;"); !r)
        return std::unexpected(r.error());
    // Without it a search takes the statements that rank every match.
    (void)register_rank_pass(db.raw());
    return db;
}

SqlResult<bool> table_exists(Connection& db, std::string const& name)
{
    // SQLite lists a virtual table under type 'table', so messages_fts is found this way too.
    auto n = db.query_int("SELECT count(*) FROM sqlite_master WHERE type IN ('table','view') AND name = ?1", { name });
    if (!n)
        return std::unexpected(n.error());
    return *n > 0;
}

// A missing key is a success holding nullopt; an error means that the query itself failed.
SqlResult<std::optional<std::string>> meta_get(Connection& db, std::string const& key)
{
    return db.query_optional_text("SELECT v FROM fts_meta WHERE k = ?1", { key });
}

SqlResult<void> meta_set(Connection& db, std::string const& key, std::string const& value)
{
    auto r = db.execute(
        "INSERT INTO fts_meta(k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v", { key, value });
    if (!r)
        return std::unexpected(r.error());
    return {};
}

// A matching schema_version means Current; fts_meta with a missing or different version means
// Foreign. Without fts_meta, a messages_fts table still means Foreign, and neither table means
// Empty.
SqlResult<SchemaState> check_schema(Connection& db)
{
    auto has_meta = table_exists(db, "fts_meta");
    if (!has_meta)
        return std::unexpected(has_meta.error());
    if (*has_meta) {
        auto version = meta_get(db, "schema_version");
        if (!version)
            return std::unexpected(version.error());
        if (!*version)
            return SchemaState::Foreign;
        return reads_as_version(**version) ? SchemaState::Current : SchemaState::Foreign;
    }
    auto has_fts = table_exists(db, "messages_fts");
    if (!has_fts)
        return std::unexpected(has_fts.error());
    return *has_fts ? SchemaState::Foreign : SchemaState::Empty;
}

SqlResult<void> create_schema(Connection& db)
{
    if (auto r = db.execute_batch(k_schema_batch); !r)
        return r;
    // The version goes in last, after the tables it vouches for. No transaction is opened here: a
    // caller that needs all or nothing must hold one.
    return meta_set(db, "schema_version", std::to_string(k_schema_version));
}

bool is_damaged_index(SqlError const& error)
{
    return error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB;
}

// The WAL and shared-memory files move with the main file, because a WAL left behind could be
// taken for that of the new index. An absent side file is no problem, and a ".damaged" file from
// an earlier time is replaced.
void move_damaged_index_aside(std::filesystem::path const& conversations_folder)
{
    auto path = index_path(conversations_folder);
    std::error_code ec;
    for (auto const* suffix : { "", "-wal", "-shm" })
        std::filesystem::rename(with_suffix(path, suffix), with_suffix(path, (std::string(suffix) + ".damaged").c_str()), ec);
    spdlog::warn("[conversations] fts: index endommagé mis de côté ({}.damaged), rebuild complet dû", path.string());
}

namespace {

SqlResult<Connection> open_search_index_once(std::filesystem::path const& conversations_folder)
{
    auto db = open_index_connection(conversations_folder);
    if (!db)
        return db;
    // One read snapshot for the checks, so a schema committed between two of them by
    // another opener cannot look half made.
    if (auto r = db->execute_batch("BEGIN DEFERRED"); !r)
        return std::unexpected(r.error());
    auto state = check_schema(*db);
    (void)db->execute_batch("COMMIT");
    if (!state)
        return std::unexpected(state.error());
    if (*state == SchemaState::Empty) {
        // Two first openers (the indexer and a search) must not see each other's half-made
        // schema as a foreign one: create it whole under the write lock, checking again there.
        if (auto r = db->execute_batch("BEGIN IMMEDIATE"); !r)
            return std::unexpected(r.error());
        auto again = check_schema(*db);
        if (!again) {
            (void)db->execute_batch("ROLLBACK");
            return std::unexpected(again.error());
        }
        // Another opener may have built the schema while this one waited for the write lock; the
        // transaction then commits with nothing in it.
        if (*again == SchemaState::Empty) {
            if (auto r = create_schema(*db); !r) {
                (void)db->execute_batch("ROLLBACK");
                return std::unexpected(r.error());
            }
        }
        if (auto r = db->execute_batch("COMMIT"); !r) {
            (void)db->execute_batch("ROLLBACK");
            return std::unexpected(r.error());
        }
        if (*again != SchemaState::Foreign)
            return db;
        // The file turned Foreign between the two checks, so it takes the replacement path below.
        state = again;
    }
    if (*state == SchemaState::Current)
        return db;

    auto path = index_path(conversations_folder);
    // Closed before the count, so that this connection does not count itself as a holder of the
    // file.
    db->close();
    // Files still held open by another connection of this process must be dropped in place:
    // unlinking them would leave that connection on a deleted file.
    if (open_connection_count(path) == 0) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::remove(with_suffix(path, "-wal"), ec);
        std::filesystem::remove(with_suffix(path, "-shm"), ec);
    }
    std::error_code ec;
    bool still_there = std::filesystem::exists(path, ec);
    db = open_index_connection(conversations_folder);
    if (!db)
        return db;
    // On a freshly created file these drops do nothing. On a file kept in place they clear the old
    // shapes that CREATE IF NOT EXISTS would retain.
    if (auto r = db->execute_batch(
            "DROP TABLE IF EXISTS messages_fts; DROP TABLE IF EXISTS fts_rows; DROP TABLE IF EXISTS fts_convs;");
        !r)
        return std::unexpected(r.error());
    if (auto r = create_schema(*db); !r)
        return std::unexpected(r.error());
    // Stored in the index itself, so the need for a rebuild outlives this process.
    if (auto r = meta_set(*db, "full_rebuild_pending", "1"); !r)
        return std::unexpected(r.error());
    spdlog::warn("[conversations] fts: index d'un schéma antérieur jeté ({}) → schéma v{}, rebuild complet dû",
        still_there ? "DROP en place" : "fichier supprimé", k_schema_version);
    return db;
}

} // namespace

SqlResult<Connection> open_search_index(std::filesystem::path const& conversations_folder)
{
    auto db = open_search_index_once(conversations_folder);
    if (db || !is_damaged_index(db.error()))
        return db;
    return reopen_after_damage(conversations_folder);
}

// Makes a single new attempt and does not call itself, so repeated damage comes back as an error
// instead of a loop. The flag is set here because a newly created file takes the Empty path, which
// does not set it.
SqlResult<Connection> reopen_after_damage(std::filesystem::path const& conversations_folder)
{
    move_damaged_index_aside(conversations_folder);
    auto db = open_search_index_once(conversations_folder);
    if (!db)
        return db;
    if (auto r = meta_set(*db, "full_rebuild_pending", "1"); !r)
        return std::unexpected(r.error());
    return db;
}

// False means damage was found; an error means the check could not be completed. A step that fails
// on a damaged file also comes back as an error, so callers must test that with is_damaged_index.
SqlResult<bool> index_passes_quick_check(Connection& db)
{
    auto stmt = db.prepare("PRAGMA quick_check");
    if (!stmt)
        return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row)
        return std::unexpected(row.error());
    bool ok = *row && stmt->column_text(0) == "ok";
    if (!ok)
        return false;
    // The FTS tables' own structure is not covered by quick_check.
    auto fts = db.execute_batch("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 0);");
    // A lock or another passing failure stays an error, so that a healthy file is not reported as
    // damaged.
    if (!fts) {
        if (is_damaged_index(fts.error()))
            return false;
        return std::unexpected(fts.error());
    }
    return true;
}

SqlResult<int64_t> count_indexed_conversations(Connection& db)
{
    return db.query_int("SELECT count(*) FROM fts_convs");
}

namespace {

    SqlResult<CheckpointResult> run_checkpoint(Connection& db, char const* sql)
    {
        auto stmt = db.prepare(sql);
        if (!stmt)
            return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return std::unexpected(SqlError { SQLITE_NOTFOUND, "Query returned no rows" });
        return CheckpointResult { stmt->column_int(0), stmt->column_int(1), stmt->column_int(2) };
    }

} // namespace

// TRUNCATE needs the other connections out of the way in order to empty the WAL. If it is blocked,
// PASSIVE copies what it can without waiting, and its answer is the one returned.
SqlResult<CheckpointResult> checkpoint_wal(Connection& db)
{
    auto truncated = run_checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (!truncated || truncated->busy == 0)
        return truncated;
    return run_checkpoint(db, "PRAGMA wal_checkpoint(PASSIVE)");
}

SqlResult<IndexFileStats> index_file_stats(Connection& db)
{
    auto page_size = db.query_int("PRAGMA page_size");
    if (!page_size)
        return std::unexpected(page_size.error());
    auto page_count = db.query_int("PRAGMA page_count");
    if (!page_count)
        return std::unexpected(page_count.error());
    auto freelist = db.query_int("PRAGMA freelist_count");
    if (!freelist)
        return std::unexpected(freelist.error());
    IndexFileStats stats;
    stats.size_bytes = *page_size * *page_count;
    // With 2500 free pages out of 10000 the ratio is 0.25. A file without pages gives 0 instead of
    // a division by zero.
    stats.freelist_ratio = *page_count > 0 ? static_cast<double>(*freelist) / static_cast<double>(*page_count) : 0.0;
    return stats;
}

// Counts the shadow tables that FTS5 keeps behind messages_fts: _data holds the blocks of the
// inverted index, _content one row per indexed text. Many blocks per text point to unmerged
// segments.
SqlResult<SegmentRowCounts> segment_row_counts(Connection& db)
{
    auto data = db.query_int("SELECT count(*) FROM messages_fts_data");
    if (!data)
        return std::unexpected(data.error());
    auto content = db.query_int("SELECT count(*) FROM messages_fts_content");
    if (!content)
        return std::unexpected(content.error());
    return SegmentRowCounts { *data, *content };
}

int64_t wal_file_bytes(std::filesystem::path const& conversations_folder)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(with_suffix(index_path(conversations_folder), "-wal"), ec);
    // On failure file_size returns the largest unsigned value, which the cast would turn into -1,
    // so an absent WAL is reported as 0.
    return ec ? 0 : static_cast<int64_t>(size);
}

} // namespace zv::conversations::fts
