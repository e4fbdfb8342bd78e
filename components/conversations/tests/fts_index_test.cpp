/*
 * Drives the full-text index of conversations from opening to querying, mostly against real SQLite
 * files in temporary folders. The schema tests open, damage or race the index file and read back
 * the marks left in fts_meta. The indexing tests feed JSON documents in and check the rows and
 * counts that come out, and the search tests run queries over three fixed conversations. Delta
 * mode, the repair worker switch and the search hook are settings outside the connection, so a
 * test that moves one from its usual value must put it back before the next test runs.
 */
#include <conversations/fts/indexing.hpp>
#include <conversations/fts/query.hpp>
#include <conversations/fts/schema.hpp>
#include <conversations/lenient_json.hpp>

#include "log_capture.hpp"
#include "temp_dir.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

using namespace zv::conversations;
using namespace zv::conversations::fts;
using zv::conversations::test_support::LogCapture;
using zv::conversations::test_support::TempDir;
namespace json = zv::json;
namespace ts = zv::conversations::test_support;

namespace {

// A text that does not parse is recorded as a failure but does not stop the test: the caller goes
// on with a default value.
json::Value doc(std::string const& text)
{
    auto v = parse_json_lenient(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Uses EXPECT because a fatal ASSERT can only return from a void function. On failure the test
// therefore carries on with a default Connection, and the later checks fail too.
Connection open_or_die(std::filesystem::path const& folder)
{
    auto db = open_search_index(folder);
    EXPECT_TRUE(db) << (db ? "" : db.error().message);
    return db ? std::move(*db) : Connection();
}

std::string meta_value(Connection& db, std::string const& key)
{
    auto v = meta_get(db, key);
    return v && *v ? **v : "<none>";
}

// Builds an index that resembles an older one: fts_rows has a single column, and messages_fts and
// fts_convs are absent. The 'other' row is a marker that shows later whether the file was replaced
// or kept. The ASSERTs return from this helper only, not from the calling test.
void seed_version(std::filesystem::path const& folder, std::string const& version)
{
    auto db = open_index_connection(folder);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("CREATE TABLE fts_meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
                                  "CREATE TABLE fts_rows (x);"
                                  "INSERT INTO fts_meta VALUES ('other','kept');"));
    // An empty version means no schema_version row at all, not a row holding an empty text.
    if (!version.empty()) {
        ASSERT_TRUE(meta_set(*db, "schema_version", version));
    }
}

} // namespace

// A first open owes no rebuild, so full_rebuild_pending must be absent here, while the tests that
// replace an existing index expect "1".
TEST(SearchIndexSchema, FreshFolderGetsVersionTwo)
{
    TempDir t;
    auto db = open_or_die(t.path);
    for (auto name : { "fts_meta", "messages_fts", "fts_rows", "fts_convs" })
        EXPECT_TRUE(*table_exists(db, name)) << name;
    EXPECT_EQ(*db.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'fts_rows_conv_msg'"), 1);
    EXPECT_EQ(meta_value(db, "schema_version"), "2");
    EXPECT_EQ(meta_value(db, "full_rebuild_pending"), "<none>");
    EXPECT_EQ(*db.query_optional_text("PRAGMA journal_mode"), "wal");
    auto stats = index_file_stats(db);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->freelist_ratio, 0.0);
    // A folder that does not exist counts as a log of zero bytes, not as an error.
    EXPECT_EQ(wal_file_bytes(t.path / "elsewhere"), 0);
}

// The version is compared as a number, not as text: "02" and "+2" read as 2, while a space on
// either side makes the whole text invalid. The last case has no version row, because seed_version
// skips the empty text, and it too counts as foreign.
TEST(SearchIndexSchema, VersionTexts)
{
    struct Case {
        std::string version;
        bool current;
    } cases[] = { { "2", true }, { "02", true }, { "+2", true }, { " 2", false }, { "2 ", false }, { "1", false },
        { "deux", false }, { "", false } };
    for (auto const& c : cases) {
        TempDir t;
        seed_version(t.path, c.version);
        auto db = open_index_connection(t.path);
        ASSERT_TRUE(db);
        EXPECT_EQ(*check_schema(*db), c.current ? SchemaState::Current : SchemaState::Foreign)
            << "'" << c.version << "'";
    }
}

// fts_rows alone is not enough to call the schema foreign, even with the right columns. Once
// messages_fts stands beside it, still without fts_meta, the same file is no longer Empty.
TEST(SearchIndexSchema, TablesWithoutMetaOrFtsCountAsEmpty)
{
    TempDir t;
    {
        auto db = open_index_connection(t.path);
        ASSERT_TRUE(db->execute_batch("CREATE TABLE fts_rows (rowid INTEGER PRIMARY KEY, conv_id TEXT NOT NULL, "
                                      "msg_idx INTEGER NOT NULL, role TEXT NOT NULL, body_hash INTEGER NOT NULL);"));
        EXPECT_EQ(*check_schema(*db), SchemaState::Empty);
        ASSERT_TRUE(db->execute_batch("CREATE VIRTUAL TABLE messages_fts USING fts5(text);"));
        EXPECT_EQ(*check_schema(*db), SchemaState::Foreign);
    }
}

TEST(SearchIndexSchema, ForeignSchemaIsReplacedByDeletingTheFile)
{
    TempDir t;
    seed_version(t.path, "1");
    // The capture has to exist before the open, since the message is written while the old index
    // is being replaced.
    LogCapture log;
    auto db = open_or_die(t.path);
    EXPECT_EQ(meta_value(db, "schema_version"), "2");
    EXPECT_EQ(meta_value(db, "full_rebuild_pending"), "1");
    EXPECT_EQ(meta_value(db, "other"), "<none>") << "a new file";
    EXPECT_TRUE(log.contains(
        "[conversations] fts: index d'un schéma antérieur jeté (fichier supprimé) → schéma v2, rebuild complet dû"));
}

// The second connection keeps the index file in use, which leads the open to drop the tables
// inside the file instead of deleting it. The 'other' row survives that path, so fts_meta itself
// is kept and only its values for version and rebuild are rewritten.
TEST(SearchIndexSchema, ForeignSchemaHeldOpenIsDroppedInPlace)
{
    TempDir t;
    seed_version(t.path, "");
    auto holder = open_index_connection(t.path);
    ASSERT_TRUE(holder);
    LogCapture log;
    auto db = open_or_die(t.path);
    EXPECT_EQ(meta_value(db, "full_rebuild_pending"), "1");
    EXPECT_EQ(meta_value(db, "other"), "kept");
    // The seeded fts_rows had one column, so five columns prove that the table was dropped and
    // created again, not merely left in place under a new version number.
    EXPECT_EQ(*db.query_int("SELECT count(*) FROM pragma_table_info('fts_rows')"), 5);
    EXPECT_TRUE(log.contains("(DROP en place)"));
}

TEST(SearchIndexSchema, DamagedFileIsMovedAsideAndANewIndexMarkedForRebuild)
{
    // Not a database at all, a head overwritten, a database cut short.
    auto good_index = [](std::filesystem::path const& folder) {
        auto db = open_search_index(folder);
        ASSERT_TRUE(db);
        ASSERT_TRUE(reindex_conversation(*db, "a", doc(R"({"convId":"a","title":"Alpha"})")));
        // Moves what the log holds into the main file and empties the log. The bytes overwritten
        // next are then the only copy, and SQLite cannot take intact pages from the log.
        ASSERT_TRUE(db->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
    };
    struct Damage {
        char const* name;
        std::function<void(std::filesystem::path const&)> apply;
    } rows[] = {
        { "garbage", [](auto const& f) { ts::write_text(f / "search_index.sqlite3", std::string(4096, 'x')); } },
        { "head overwritten",
            [&](auto const& f) {
                good_index(f);
                auto bytes = ts::read_text(f / "search_index.sqlite3");
                // The first 100 bytes of a SQLite database are its file header. The pages after it
                // stay as they were, so this case differs from a file that was never a database.
                bytes.replace(0, 100, std::string(100, '\x5a'));
                ts::write_text(f / "search_index.sqlite3", bytes);
            } },
    };
    for (auto const& row : rows) {
        TempDir t;
        row.apply(t.path);
        auto db = open_search_index(t.path);
        ASSERT_TRUE(db) << row.name << ": " << db.error().message;
        EXPECT_EQ(meta_value(*db, "full_rebuild_pending"), "1") << row.name;
        // The damaged file is renamed, not deleted, and the new index takes over its old name.
        EXPECT_TRUE(std::filesystem::exists(t.path / "search_index.sqlite3.damaged")) << row.name;
    }
}

// Opening succeeds on a file damaged far from its start, so a separate check has to find it. The
// index is first filled with 20 messages of 200000 letters each, about 4 MB, to make room for
// damage well away from the schema. The inner scope closes the connection before the file is
// rewritten underneath it.
TEST(SearchIndexSchema, QuickCheckFindsGarbageInTheMiddle)
{
    TempDir t;
    {
        auto db = open_or_die(t.path);
        std::string long_text(200000, 'w');
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(reindex_conversation(db, "c" + std::to_string(i),
                doc(R"({"convId":"c)" + std::to_string(i) + R"(","title":"T","messages":[{"type":"user","content":")"
                    + long_text + std::to_string(i) + R"("}]})")));
        ASSERT_TRUE(db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
        auto ok = index_passes_quick_check(db);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(*ok);
    }
    auto path = t.path / "search_index.sqlite3";
    auto bytes = ts::read_text(path);
    // More than 2 MiB guarantees at least four overwritten blocks: the loop starts at 1048576 and
    // steps by 262144, so it also reaches 1310720, 1572864 and 1835008. With a smaller file it
    // could run without damaging anything.
    ASSERT_GT(bytes.size(), 2u << 20);
    // Past the schema and metadata pages, in the middle of the text tables.
    for (size_t at = 1 << 20; at + 4096 < bytes.size(); at += 262144)
        bytes.replace(at, 4096, std::string(4096, '\x5a'));
    ts::write_text(path, bytes);
    auto db = open_search_index(t.path);
    ASSERT_TRUE(db) << db.error().message;
    auto ok = index_passes_quick_check(*db);
    // Both outcomes count as detection: the check may itself fail on an unreadable page, or run to
    // its end and report false.
    EXPECT_TRUE(!ok || !*ok);
}

// An open read transaction prevents the log from being emptied, and that must not be reported as
// an error. Once the reader has finished, the same call has to bring the log file down to zero
// bytes.
TEST(SearchIndexSchema, CheckpointWhileAReaderHoldsTheLog)
{
    TempDir t;
    auto db = open_or_die(t.path);
    ASSERT_TRUE(db.execute_batch("INSERT INTO messages_fts(text) VALUES ('un'),('deux');"));
    auto reader = open_or_die(t.path);
    ASSERT_TRUE(reader.execute_batch("BEGIN"));
    // BEGIN alone takes no snapshot in SQLite; the first read does. Without this count the reader
    // would hold nothing, and the checkpoint below would not be hindered.
    ASSERT_TRUE(reader.query_int("SELECT count(*) FROM messages_fts"));
    // This write comes after the reader's snapshot, so the log now has content that the reader
    // does not see and that cannot be discarded under it.
    ASSERT_TRUE(db.execute_batch("INSERT INTO messages_fts(text) VALUES ('trois');"));
    auto r = checkpoint_wal(db);
    ASSERT_TRUE(r) << r.error().message;
    (void)reader.execute_batch("COMMIT");
    EXPECT_TRUE(checkpoint_wal(db));
    EXPECT_EQ(wal_file_bytes(t.path), 0);
}

TEST(ConversationIndexing, BodyHashIsFnv1a)
{
    EXPECT_EQ(body_hash("", ""), 0xaf63bd4c8601b7dfull); // the basis hashed with one NUL byte
    EXPECT_NE(body_hash("user", "a"), body_hash("assistant", "a"));
    // Joined without a boundary, both pairs would give "abc" and the same hash, so text moving
    // between role and body would pass as unchanged.
    EXPECT_NE(body_hash("ab", "c"), body_hash("a", "bc"));
}

// The title comes first with index -1, even when it is missing and its text is empty. A message
// keeps its position in the array, so skipped entries leave gaps: positions 3 (tool without an
// event), 4 (empty content) and 5 (not an object) give nothing, and the next document carries 6. A
// tool message is indexed from its event and its own content is ignored; an empty result leaves
// the bare tool name.
TEST(ConversationIndexing, DocumentsOfAConversation)
{
    auto docs = documents_of(doc(R"({"messages":[
        {"type":"user","content":"salut"},
        {"type":"tool","content":"ignored","toolEvent":{"name":"grep","result":""}},
        {"type":"tool","toolEvent":{"name":"grep","result":"3 lignes"}},
        {"type":"tool","content":"no event"},
        {"type":"assistant","content":""},
        "not an object",
        {"content":"sans type"}]})"));
    ASSERT_EQ(docs.size(), 5u);
    EXPECT_EQ(docs[0].role, "title");
    EXPECT_EQ(docs[0].msg_idx, -1);
    EXPECT_EQ(docs[0].text, "");
    EXPECT_EQ(docs[2].text, "grep");
    EXPECT_EQ(docs[3].text, "grep :: 3 lignes");
    EXPECT_EQ(docs[3].msg_idx, 2);
    EXPECT_EQ(docs[4].role, "");
    EXPECT_EQ(docs[4].msg_idx, 6);
}

// The steps build on each other, each one comparing its text with the rows left by the step
// before, so their order matters. A conversation with two messages has three rows because the
// title has its own.
TEST(ConversationIndexing, ReindexWritesOnlyWhatChanged)
{
    TempDir t;
    auto db = open_or_die(t.path);
    auto counts = [&](std::string const& text) {
        auto r = reindex_conversation(db, "c", doc(text));
        EXPECT_TRUE(r) << r.error().message;
        // The order is inserted, updated, deleted, unchanged. The nines stand for a failed call
        // and match none of the expected results.
        return r ? std::tuple(r->inserted, r->updated, r->deleted, r->unchanged) : std::tuple(9ul, 9ul, 9ul, 9ul);
    };
    std::string two = R"({"title":"T","messages":[{"type":"user","content":"a"},{"type":"assistant","content":"b"}]})";
    EXPECT_EQ(counts(two), std::tuple(3ul, 0ul, 0ul, 0ul));
    // Remembered to show that a changed text is updated in its existing row. A delete followed by
    // an insert could give the message another rowid.
    auto rowid_of_1 = *db.query_int("SELECT rowid FROM fts_rows WHERE conv_id = 'c' AND msg_idx = 1");
    EXPECT_EQ(counts(two), std::tuple(0ul, 0ul, 0ul, 3ul));
    EXPECT_EQ(counts(R"({"title":"T","messages":[{"type":"user","content":"a"},{"type":"assistant","content":"B"}]})"),
        std::tuple(0ul, 1ul, 0ul, 2ul));
    EXPECT_EQ(*db.query_int("SELECT rowid FROM fts_rows WHERE conv_id = 'c' AND msg_idx = 1"), rowid_of_1);
    EXPECT_EQ(
        counts(R"({"title":"T","messages":[{"type":"system","content":"a"},{"type":"assistant","content":"B"}]})"),
        std::tuple(0ul, 1ul, 0ul, 2ul))
        << "a changed type counts as updated";
    EXPECT_EQ(counts(R"({"title":"T","messages":[{"type":"system","content":"a"}]})"), std::tuple(0ul, 0ul, 1ul, 2ul));
    // A message emptied of its text yields no document any more, so its row is counted as deleted,
    // not as updated. Only the title is left.
    EXPECT_EQ(counts(R"({"title":"T","messages":[{"type":"system","content":""}]})"), std::tuple(0ul, 0ul, 1ul, 1ul));

    // With delta off, the conversation is removed and written afresh without comparison: the one
    // remaining title row counts as deleted and inserted although its text is the same. The
    // setting is restored before the check, so that a failure here does not leak into later tests.
    set_delta_reindex(false);
    auto full = counts(R"({"title":"T","messages":[]})");
    set_delta_reindex(true);
    EXPECT_EQ(full, std::tuple(1ul, 0ul, 1ul, 0ul));
}

TEST(ConversationIndexing, ConversationRowFollowsTheDocument)
{
    TempDir t;
    auto db = open_or_die(t.path);
    ASSERT_TRUE(reindex_conversation(db, "c", doc(R"({"savedAt":1.5,"starred":"true"})")));
    // Values of the wrong kind are not converted: 1.5 is no whole number and "true" is a string,
    // so both columns fall back to 0. In SQL, joining with a NULL gives NULL, so this result also
    // proves that a missing title is stored as an empty text.
    EXPECT_EQ(*db.query_optional_text("SELECT title || '|' || saved_at || '|' || starred FROM fts_convs"), "|0|0");
    ASSERT_TRUE(reindex_conversation(db, "c", doc(R"({"savedAt":42,"starred":true,"archived":true})")));
    EXPECT_EQ(*db.query_optional_text("SELECT saved_at || '|' || starred || '|' || archived FROM fts_convs"), "42|1|1");
    ASSERT_TRUE(deindex_conversation(db, "c"));
    // Removing a conversation that was never indexed succeeds and does nothing.
    ASSERT_TRUE(deindex_conversation(db, "never"));
    // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty.
    EXPECT_EQ(*db.query_int("SELECT (SELECT count(*) FROM fts_convs) + (SELECT count(*) FROM fts_rows) + "
                            "(SELECT count(*) FROM messages_fts)"),
        0);
}

TEST(ConversationIndexing, RebuildFromFilesSkipsTheUnreadable)
{
    TempDir t;
    ts::write_text(
        t.path / "conv__a.json", R"({"convId":"a","title":"Alpha","messages":[{"type":"user","content":"pomme"}]})");
    ts::write_text(t.path / "conv__b.json", R"({"convId":"b","title":"Beta \ud83d"})");
    ts::write_text(t.path / "conv__bad.json", "{oops");
    ts::write_text(t.path / "conv__noid.json", R"({"title":"x"})");
    ts::write_text(t.path / "conv__a.json.1-1.tmp", R"({"convId":"tmp"})");
    ts::write_text(t.path / ".meta__a.json", "{}");
    // Counting goes by file name alone: the broken file and the one without an id are included,
    // the temporary file and the .meta__ file are not. The rebuild then indexes 2 of these 4, and
    // the half surrogate pair in Beta's title does not keep it out.
    EXPECT_EQ(count_conversation_files(t.path), 4u);
    auto db = open_or_die(t.path);
    EXPECT_EQ(*rebuild_if_needed(db, t.path), true);
    EXPECT_EQ(*count_indexed_conversations(db), 2);
    EXPECT_EQ(meta_value(db, "full_rebuild_pending"), "0");
    // The two files that never index were tried once: they cost that one rebuild, not one a check.
    EXPECT_EQ(*rebuild_if_needed(db, t.path), false);
    std::filesystem::remove(t.path / "conv__bad.json");
    std::filesystem::remove(t.path / "conv__noid.json");
    // The folder now holds 2 files and the index 2 conversations, yet the change in the number of
    // files still causes one more rebuild. The check after it shows that this settles.
    EXPECT_EQ(*rebuild_if_needed(db, t.path), true);
    EXPECT_EQ(*rebuild_if_needed(db, t.path), false);
}

TEST(ConversationIndexing, AConversationTheRebuildCannotFinishLeavesNoRowBehind)
{
    TempDir t;
    ts::write_text(t.path / "conv__a.json", R"({"convId":"a","title":"pomme","messages":[{"type":"user","content":"pomme"}]})");
    ts::write_text(t.path / "conv__b.json", R"({"convId":"b","title":"poire","messages":[{"type":"user","content":"pomme"}]})");
    auto db = open_or_die(t.path);
    // The second message row of "b" is refused, after its title and its text went in.
    ASSERT_TRUE(db.execute_batch("CREATE TEMP TRIGGER refuse BEFORE INSERT ON fts_rows WHEN NEW.conv_id = 'b' AND "
                                 "NEW.msg_idx = 0 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_EQ(*rebuild_if_needed(db, t.path), true);
    EXPECT_EQ(*count_indexed_conversations(db), 1);
    EXPECT_EQ(*db.query_int("SELECT count(*) FROM messages_fts"), 2) << "only a's title and message";
    EXPECT_EQ(*db.query_int("SELECT count(*) FROM fts_rows"), 2);
}

// The bytes FF FE cannot occur in UTF-8, so the second file has no usable name. If the count took
// it in and the rebuild left it out, the search would compare 2 files with 1 conversation forever
// and report drift each time.
TEST(ConversationIndexing, AFileNameThatIsNotTextIsSkippedByTheCountAndTheRebuildAlike)
{
    TempDir t;
    ts::write_text(t.path / "conv__a.json", R"({"convId":"a","title":"Alpha"})");
    ts::write_text(t.path / "conv__\xff\xfe.json", R"({"convId":"latin1","title":"Beta"})");
    EXPECT_EQ(count_conversation_files(t.path), 1u);
    auto db = open_or_die(t.path);
    SearchRequest request;
    request.query = "alpha";
    // With the worker on, a search only reports drift. Otherwise the first search would repair the
    // index itself, and the explicit rebuild below would have nothing to do.
    set_search_repair_worker(true);
    auto first = search_with_drift_check(db, t.path, request);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->find("indexRebuilding"));
    EXPECT_EQ(*rebuild_if_needed(db, t.path), true);
    EXPECT_EQ(*count_indexed_conversations(db), 1);
    // Two searches in a row: neither sees drift any more.
    for (int i = 0; i < 2; ++i) {
        auto again = search_with_drift_check(db, t.path, request);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->find("indexRebuilding")) << i;
        EXPECT_EQ(again->find("totalHits")->as_uint(), 1u);
    }
}

namespace {

// Holds three conversations chosen to differ: c1 has two messages about pommes, c2 is starred and
// its text contains words that are operators in FTS5, c3 is archived and has the word only in its
// title.
class Search : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = open_or_die(t.path);
        add("c1", R"({"convId":"c1","title":"Recette de cuisine","savedAt":10,"messages":[
            {"type":"user","content":"Comment préparer une tarte aux pommes ?"},
            {"type":"assistant","content":"Il faut des pommes, du sucre et de la pâte."}]})");
        add("c2", R"({"convId":"c2","title":"Voyage","starred":true,"messages":[
            {"type":"user","content":"pommes de terre au four OR NEAR title: \"quoted\""}]})");
        add("c3", R"({"convId":"c3","title":"Archives pommes","archived":true,"messages":[]})");
    }
    // Writes the file as well as the index rows, because each search compares the two counts. With
    // the rows alone, the search would see drift and add or repair something that the test did not
    // ask for.
    void add(std::string const& id, std::string const& text)
    {
        ts::write_text(t.path / ("conv__" + id + ".json"), text);
        ASSERT_TRUE(reindex_conversation(db, id, doc(text)));
    }
    json::Value search(SearchRequest r)
    {
        auto out = search_with_drift_check(db, t.path, r);
        EXPECT_TRUE(out) << (out ? "" : out.error().message);
        return out ? *out : json::Value();
    }
    static SearchRequest words(std::string q)
    {
        SearchRequest r;
        r.query = std::move(q);
        return r;
    }
    // 999 marks an answer without totalHits, so that it is not mistaken for a search that found
    // nothing.
    static uint64_t hits(json::Value const& v) { return v.find("totalHits") ? v.find("totalHits")->as_uint() : 999; }

    // Members are destroyed in reverse order, so the connection goes before the folder that holds
    // its file. Keep this one first.
    TempDir t;
    Connection db;
};

} // namespace

// Each text is meaningful to the FTS5 query syntax or to SQL, and must reach the index as plain
// words in both modes. Success is all the loop asks for; the NEAR search after it shows that such
// a word is also found, in the message of c2.
TEST_F(Search, HostileQueriesAreSearchedAsText)
{
    for (auto q : { "OR", "NEAR", "title:", "\"quoted", "AND OR NOT", "(pommes", "pommes\"*", "*", "^pommes",
             "NEAR(a b)", "text : x", "'; DROP TABLE fts_rows; --", "-", "pommes -terre" }) {
        for (bool substring : { false, true }) {
            auto r = words(q);
            r.substring = substring;
            auto out = search_with_drift_check(db, t.path, r);
            EXPECT_TRUE(out) << q << " substring=" << substring << ": " << (out ? "" : out.error().message);
        }
    }
    EXPECT_EQ(hits(search(words("NEAR"))), 1u);
    EXPECT_EQ(*count_indexed_conversations(db), 3);
}

// Comparing the whole answer also proves that no timedOut or indexRebuilding key appears. The
// total of 3 conversations includes the archived one.
TEST_F(Search, EmptyAndPunctuationOnlyQueriesRunNoMatch)
{
    for (auto q : { "", "   \t ", "?!.", "« » …", "\"\"" }) {
        for (bool substring : { false, true }) {
            auto r = words(q);
            r.substring = substring;
            auto out = search(r);
            EXPECT_EQ(
                json::write(out), R"({"excludedCurrent":false,"results":[],"totalConversations":3,"totalHits":0})")
                << "'" << q << "'";
        }
    }
}

TEST_F(Search, WordsArePrefixesSubstringIsAPhrase)
{
    EXPECT_EQ(hits(search(words("pomm prep"))), 1u) << "prefixes, any order, diacritics folded";
    EXPECT_EQ(hits(search(words("sucre pommes"))), 1u);
    // The message reads "des pommes, du sucre": both words are present but in the other order and
    // not adjacent, so the phrase finds nothing, while the word search above accepts it.
    auto phrase = words("sucre pommes");
    phrase.substring = true;
    EXPECT_EQ(hits(search(phrase)), 0u);
    phrase.query = "des pommes";
    EXPECT_EQ(hits(search(phrase)), 1u);
    phrase.query = "des pomm";
    EXPECT_EQ(hits(search(phrase)), 0u) << "no prefix in substring mode";
}

TEST_F(Search, HitRecordsAndFilters)
{
    auto out = search(words("pommes"));
    // Two messages of c1 and one of c2. Hits are counted for each message, not for each
    // conversation.
    EXPECT_EQ(hits(out), 3u) << "archived conversation left out";
    for (auto const& hit : out.find("results")->as_array()) {
        EXPECT_NE(hit.find("convId")->as_string(), "c3");
        EXPECT_EQ(hit.find("hitsInMessage")->as_uint(), 1u);
        EXPECT_EQ(hit.find("matchedIn")->as_string(), "body");
        EXPECT_TRUE(hit.find("role") && hit.find("msgIdx"));
    }
    auto archived = words("pommes");
    archived.include_archived = true;
    archived.scope = SearchScope::Title;
    auto titles = search(archived);
    ASSERT_EQ(hits(titles), 1u);
    auto const& hit = titles.find("results")->as_array()[0];
    // A title hit has neither role nor msgIdx, unlike the body hits above, and a conversation
    // saved without savedAt reports 0.
    EXPECT_EQ(json::write(hit),
        R"({"archived":true,"convId":"c3","hitsInMessage":1,"matchedIn":"title","savedAt":0,"snippet":"Archives pommes","starred":false,"title":"Archives pommes"})");

    auto current = words("pommes");
    current.current_conv_id = "c1";
    auto without = search(current);
    // Leaving c1 out takes away its two messages, so 3 hits become 1. The excludedCurrent flag is
    // true only when a conversation was really left out: an unknown id gives false, and so does
    // include_current.
    EXPECT_EQ(hits(without), 1u);
    EXPECT_TRUE(without.find("excludedCurrent")->as_bool());
    current.current_conv_id = "unknown";
    EXPECT_FALSE(search(current).find("excludedCurrent")->as_bool());
    current.current_conv_id = "c1";
    current.include_current = true;
    EXPECT_FALSE(search(current).find("excludedCurrent")->as_bool());
    EXPECT_EQ(hits(search(current)), 3u);

    auto body = words("voyage");
    body.scope = SearchScope::Body;
    EXPECT_EQ(hits(search(body)), 0u);
}

TEST_F(Search, ResultLimits)
{
    // These documents carry no convId, since reindexing takes the id from its caller. A rebuild
    // from the files would skip them, so this test depends on add keeping files and rows equal in
    // number.
    for (int i = 0; i < 60; ++i)
        add("n" + std::to_string(i), R"({"title":"note banane"})");
    auto r = words("banane");
    // The limit is brought into the range 1 to 50: 0 becomes 1 and 200 becomes 50. totalHits is
    // not cut and still gives the 60 matches.
    r.max_results = 0;
    EXPECT_EQ(search(r).find("results")->as_array().size(), 1u);
    r.max_results = 200;
    auto many = search(r);
    EXPECT_EQ(many.find("results")->as_array().size(), 50u);
    EXPECT_EQ(hits(many), 60u);
}

TEST_F(Search, DriftIsReportedOrRepairedInline)
{
    ts::write_text(t.path / "conv__c4.json", R"({"convId":"c4","title":"kiwi"})");
    set_search_repair_worker(true);
    // The counter runs on across tests, so only its increase is compared.
    auto before = search_drift_stats().find("detected")->as_uint();
    auto quick = search(words("kiwi"));
    EXPECT_TRUE(quick.find("indexRebuilding")->as_bool());
    EXPECT_EQ(hits(quick), 0u) << "the index is left as it is";
    auto stats = search_drift_stats();
    EXPECT_EQ(stats.find("detected")->as_uint(), before + 1);
    EXPECT_EQ(stats.find("last_disk_count")->as_uint(), 4u);
    EXPECT_EQ(stats.find("last_indexed_count")->as_uint(), 3u);

    // With the worker off, the search rebuilds before it answers: the same query now finds the new
    // file at once, and the flag is absent from the answer.
    set_search_repair_worker(false);
    auto repaired = search(words("kiwi"));
    set_search_repair_worker(true);
    EXPECT_FALSE(repaired.find("indexRebuilding"));
    EXPECT_EQ(hits(repaired), 1u);
}

TEST_F(Search, SlowSearchIsCutOffByTheGuard)
{
    set_search_test_hook([](Connection& c) {
        // SQLite calls the handler after every instruction of its virtual machine, and each call
        // sleeps 25 ms, so 80 instructions already use up the 2000 ms. Returning 0 lets the
        // statement go on, so the interruption has to come from the guard and not from this
        // handler.
        sqlite3_progress_handler(
            c.raw(), 1,
            [](void*) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                return 0;
            },
            nullptr);
    });
    LogCapture log;
    auto out = search(words("pommes"));
    set_search_test_hook(nullptr);
    // Clearing the hook does not remove the handler already set on the connection. Left there, it
    // would slow down the last search of this test too.
    sqlite3_progress_handler(db.raw(), 0, nullptr, nullptr);
    EXPECT_TRUE(out.find("timedOut") && out.find("timedOut")->as_bool()) << json::write(out);
    EXPECT_EQ(hits(out), 0u);
    EXPECT_EQ(out.find("totalConversations")->as_uint(), 3u);
    EXPECT_TRUE(log.contains("[conversations] fts search interrompue après 2000 ms (garde-fou de durée)"));
    EXPECT_EQ(hits(search(words("pommes"))), 3u) << "the next search runs normally";
}

// Six threads open an index that does not exist yet. One that saw the tables half created could
// take them for an older schema and discard them, which would leave full_rebuild_pending set and a
// line in the log. Ten rounds give the race more chances to show itself.
TEST(SearchIndexSchema, SimultaneousFirstOpensNeverSeeAForeignSchema)
{
    for (int round = 0; round < 10; ++round) {
        TempDir t;
        LogCapture log;
        std::vector<std::thread> openers;
        // The threads only count their failures; the check is made on the main thread after all of
        // them are joined.
        std::atomic<int> failures { 0 };
        for (int i = 0; i < 6; ++i)
            openers.emplace_back([&] {
                if (!open_search_index(t.path))
                    ++failures;
            });
        for (auto& th : openers)
            th.join();
        EXPECT_EQ(failures.load(), 0);
        auto db = open_or_die(t.path);
        EXPECT_EQ(meta_value(db, "full_rebuild_pending"), "<none>") << "round " << round;
        EXPECT_FALSE(log.contains("schéma antérieur"));
    }
}
