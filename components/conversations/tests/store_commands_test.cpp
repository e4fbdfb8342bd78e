/*
 * Calls the conversation commands by name with JSON arguments, then compares the replies and the
 * files in the folder with the expected text. A conversation is a document, conv__ID.json, with
 * its list record beside it in the sidecar .meta__ID.json; the tests read both straight from disk,
 * or write them there to set up a state. A whole save puts the delta sequence back to 0 and an
 * accepted delta moves it up by one, so the deltas of a test must be sent in the order of their
 * `baseSeq`. Tests that set the rename hook take it off again before they assert.
 */
#include "command_fixture.hpp"

#include <conversations/atomic_write.hpp>
#include <conversations/delta_save.hpp>
#include <conversations/conv_meta.hpp>
#include <conversations/fts/schema.hpp>

#include <fmt/format.h>
#include <span>
#include <sys/stat.h>

using namespace zv::conversations;
using namespace zv::conversations::test_support;
namespace json = zv::json;
namespace ts = zv::conversations::test_support;

namespace {

class StoreCommands : public CommandTest {
protected:
    // `payload` is quoted because the command takes the document as a string of JSON; `meta` is
    // inserted as it is, so it must be JSON text itself, and the default is a JSON null.
    Answer save(std::string const& id, std::string const& payload, std::string const& meta = "null")
    {
        return call("conv_save",
            R"({"convId":)" + quoted(id) + R"(,"payload":)" + quoted(payload) + R"(,"meta":)" + meta + "}");
    }

    // Saves `start` whole, then sends each delta in turn: the file must read, after each, as the
    // same delta applied to a copy in memory.
    void expect_deltas_written_as_applied(std::string const& start, std::span<std::string const> deltas)
    {
        ASSERT_TRUE(save("c", start).ok);
        // The copy goes through the same `apply_delta_to_document`, so this helper checks how the
        // result is written, not whether a delta is applied as it should be. The tests that spell
        // out the expected text do that.
        auto shadow = json::parse(start).value();
        for (auto const& text : deltas) {
            auto request = json::from_text<ConvSaveDeltaRequest>(text).value();
            ASSERT_TRUE(apply_delta_to_document(shadow, request)) << text;
            // The first delta needs `baseSeq` 0, since the save above restarted the sequence, and
            // each later one needs one more than the last.
            auto r = call("conv_save_delta", R"({"convId":"c","meta":null,"delta":)" + quoted(text) + "}");
            ASSERT_TRUE(r.ok) << text << ": " << r.payload;
            // Compares the text and not the parsed values, so a misplaced comma, a stale message
            // or bytes left at the end all show, and the first delta that goes wrong is named.
            EXPECT_EQ(ts::read_text(folder / "conv__c.json"), json::write(shadow)) << text;
        }
    }
};

} // namespace

TEST_F(StoreCommands, KindsOfTheBoundCommands)
{
    // `at` throws for a name that is not bound, so a missing command fails here as well as one of
    // the wrong kind.
    for (auto name : { "conv_save", "conv_load_one", "conv_load_all", "conv_load_meta_all", "conv_delete",
             "conv_is_migrated", "conv_mark_migrated", "conv_save_delta", "conv_search", "conv_import_legacy" })
        EXPECT_EQ(binder.kinds.at(name), zv::shell::CommandKind::Async) << name;
    for (auto name :
        { "fts_index_snapshot", "fts_set_coalesce_ms", "fts_set_reindex_mode", "fts_set_search_repair_worker" })
        EXPECT_EQ(binder.kinds.at(name), zv::shell::CommandKind::Sync) << name;
}

TEST_F(StoreCommands, SaveStoresThePayloadVerbatimAndRepliesTheTiming)
{
    // The space after the first comma of "c1" is on purpose: a document parsed and written again
    // would lose it.
    std::string payload = R"({"version":4,"convId":"c1", "title":"Bonjour","messages":[]})";
    auto a = save("c1", payload, R"({"title":"Bonjour"})");
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_TRUE(a.payload.starts_with(R"({"pathMs":)")) << a.payload;
    // The times differ from run to run, so only the keys are looked for. `attempts` has a known
    // value: 1, for a rename that worked at once.
    for (auto key : { ",\"dirMs\":", ",\"writeMs\":", ",\"renameMs\":", ",\"indexScheduleMs\":", ",\"attempts\":1,",
             ",\"totalMs\":" })
        EXPECT_NE(a.payload.find(key), std::string::npos) << key << " in " << a.payload;
    EXPECT_EQ(ts::read_text(folder / "conv__c1.json"), payload);
    auto listed = ok_value("conv_load_meta_all", "{}");
    ASSERT_EQ(listed.as_array().size(), 1u);
    EXPECT_EQ(json::write(listed.as_array()[0]), R"({"title":"Bonjour"})") << "the page's own record is returned";
}

TEST_F(StoreCommands, SaveRefusesAnEmptyIdAndReportsMissingArguments)
{
    auto a = save("", "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "conv_save: conv_id vide");
    // The refusal comes before the folder is made, so a bad call leaves no trace on disk.
    EXPECT_FALSE(std::filesystem::exists(folder));
    // A `meta` of null is accepted elsewhere in these tests; leaving the key out is an error.
    auto missing = call("conv_save", R"({"convId":"c","payload":"{}"})");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.payload.find("missing required key meta"), std::string::npos) << missing.payload;
}

TEST_F(StoreCommands, RetriedRenameShowsTwoAttempts)
{
    // Takes the temporary file away just before the first rename, so that rename fails and the
    // second attempt needs a file written anew. The prefix test spares the other files, such as
    // the sidecar.
    set_before_rename_hook_for_tests([](std::filesystem::path const& temp, uint32_t attempt) {
        if (attempt == 1 && temp.filename().string().starts_with("conv__"))
            std::filesystem::remove(temp);
    });
    auto a = save("c1", R"({"convId":"c1"})");
    // Cleared before the assertions: a failed `ASSERT_TRUE` returns at once and would leave the
    // hook in place for the tests that follow.
    set_before_rename_hook_for_tests(nullptr);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_NE(a.payload.find("\"attempts\":2"), std::string::npos) << a.payload;
}

TEST_F(StoreCommands, LoadsBeforeAnySaveAreEmptyAndCreateNothing)
{
    EXPECT_EQ(call("conv_load_all", "{}").payload, "[]");
    EXPECT_EQ(call("conv_load_meta_all", "{}").payload, "[]");
    // An unknown id and an empty one both load as null and not as an error, unlike a save, which
    // refuses the empty id.
    EXPECT_EQ(call("conv_load_one", R"({"convId":"nope"})").payload, "null");
    EXPECT_EQ(call("conv_load_one", R"({"convId":""})").payload, "null");
    EXPECT_EQ(call("conv_is_migrated", "{}").payload, "false");
    // The folder is made by the first write, so a read on a fresh profile must not create it.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(StoreCommands, PayloadTheReaderRefusesIsNotAcknowledged)
{
    ASSERT_TRUE(save("c", R"({"convId":"c","title":"avant"})", R"({"title":"avant"})").ok);
    // Both files are kept as text, so that each refused save can be checked to have left them byte
    // for byte.
    auto const before = ts::read_text(folder / "conv__c.json");
    auto const sidecar = ts::read_text(folder / ".meta__c.json");
    struct Case {
        std::string payload;
        std::string reason;
    };
    for (auto const& c : std::vector<Case> {
             { "not json", "expected ident at line 1 column 2" },
             { R"({"convId":"c"} trailing)", "trailing characters at line 1 column 16" },
             { R"({"convId":"c"}{})", "trailing characters at line 1 column 15" },
             { "{\"convId\":\"c\",\n\"title\":\"coupé", "EOF while parsing a string at line 2 column 15" },
             { "", "EOF while parsing a value at line 1 column 0" },
         }) {
        // The record sent along is valid and has a new title, so a sidecar written before the
        // payload was checked would be noticed.
        auto a = save("c", c.payload, R"({"title":"après"})");
        EXPECT_FALSE(a.ok) << c.payload;
        EXPECT_EQ(a.payload, "conv_save: `payload` n'est pas un JSON lisible (" + c.reason + "), rien n'est écrit");
        EXPECT_EQ(ts::read_text(folder / "conv__c.json"), before) << "the stored document stays";
        EXPECT_EQ(ts::read_text(folder / ".meta__c.json"), sidecar) << "and so does its list record";
    }
    // The valid twin is stored verbatim.
    std::string payload = R"({"convId":"c", "title":"après" })";
    ASSERT_TRUE(save("c", payload, R"({"title":"après"})").ok);
    EXPECT_EQ(ts::read_text(folder / "conv__c.json"), payload);
    EXPECT_EQ(ok_value("conv_load_one", R"({"convId":"c"})").find("title")->as_string(), "après");
    // JSON that is not an object names no conversation and is kept as it is.
    ASSERT_TRUE(save("arr", "[1,2]").ok);
    EXPECT_EQ(call("conv_load_all", "{}").payload.find("[1,2]") != std::string::npos, true);
    // Two records: the document that is an array is listed as well, though it has no title or id
    // to give.
    auto metas = ok_value("conv_load_meta_all", R"({"useCache":false})");
    EXPECT_EQ(metas.as_array().size(), 2u);
}

TEST_F(StoreCommands, MetaListingRebuildsStaleSidecarsAndThenHits)
{
    std::filesystem::create_directories(folder);
    // Written past the commands, so no sidecar exists yet and the listing has to make one from the
    // document.
    ts::write_text(
        folder / "conv__x.json", R"({"convId":"x","title":"A","messages":[{"type":"user","receivedAt":4}]})");
    // A null `useCache` acts like an absent one: the sidecar is made, which `false` would not do.
    auto first = ok_value("conv_load_meta_all", R"({"useCache":null})");
    ASSERT_EQ(first.as_array().size(), 1u);
    EXPECT_EQ(first.as_array()[0].find("title")->as_string(), "A");
    ASSERT_TRUE(std::filesystem::exists(folder / ".meta__x.json"));
    // A sidecar that matches the file is trusted without reading the document.
    auto sidecar = ts::read_text(folder / ".meta__x.json");
    auto pos = sidecar.find(R"("title":"A")");
    // Replaces the 11 characters of "title":"A" with a title that the document does not have. From
    // here on the answer tells its source: B comes from the sidecar, A from the document.
    sidecar.replace(pos, 11, R"("title":"B")");
    ts::write_text(folder / ".meta__x.json", sidecar);
    // (Without the listing's summary, which answers for the sidecars it has read.)
    std::filesystem::remove(folder / ".meta_summary.jsonl");
    EXPECT_EQ(ok_value("conv_load_meta_all", "{}").as_array()[0].find("title")->as_string(), "B");
    // Without the cache the document is read again, so the altered sidecar has no say.
    EXPECT_EQ(ok_value("conv_load_meta_all", R"({"useCache":false})").as_array()[0].find("title")->as_string(), "A");
    EXPECT_EQ(ts::read_text(folder / ".meta__x.json"), sidecar) << "no sidecar touched without the cache";
}

TEST_F(StoreCommands, DeleteRemovesFileAndSidecar)
{
    ASSERT_TRUE(save("d", R"({"convId":"d"})", "{}").ok);
    ASSERT_TRUE(std::filesystem::exists(folder / ".meta__d.json"));
    EXPECT_EQ(call("conv_delete", R"({"convId":"d"})").payload, "null");
    EXPECT_FALSE(std::filesystem::exists(folder / "conv__d.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / ".meta__d.json"));
    // Deleting what was never saved gives the same reply as a real deletion, so a repeated call
    // does no harm.
    EXPECT_EQ(call("conv_delete", R"({"convId":"never"})").payload, "null");
}

TEST_F(StoreCommands, MigrationMarker)
{
    EXPECT_EQ(call("conv_is_migrated", "{}").payload, "false");
    EXPECT_EQ(call("conv_mark_migrated", "{}").payload, "null");
    EXPECT_EQ(ts::read_text(folder / ".migrated"), "1");
    EXPECT_EQ(call("conv_is_migrated", "{}").payload, "true");
    // Marking twice is accepted.
    EXPECT_EQ(call("conv_mark_migrated", "{}").payload, "null");
}

TEST_F(StoreCommands, LegacyImportWritesOnlyNewConversationsWithIds)
{
    // An import of nothing still creates the folder, unlike the loads above.
    EXPECT_EQ(call("conv_import_legacy", R"({"payloads":[]})").payload, "0");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ts::write_text(folder / "conv__old.json", R"({"convId":"old","title":"kept"})");
    // Only the first of the five is imported. An empty id, a number as id and a plain string name
    // no conversation, and "old" already has a file, which wins over the imported text.
    auto a = call("conv_import_legacy",
        R"({"payloads":[{"convId":"a","title":"Z","b":1},{"convId":""},{"convId":12},"x",{"convId":"old","title":"lost"}]})");
    EXPECT_EQ(a.payload, "1");
    // Imported documents are written from the parsed value, so their keys come out sorted (b,
    // convId, title), where a save keeps the page's own text.
    EXPECT_EQ(ts::read_text(folder / "conv__a.json"), R"({"b":1,"convId":"a","title":"Z"})");
    EXPECT_EQ(ts::read_text(folder / "conv__old.json"), R"({"convId":"old","title":"kept"})");
    auto db = fts::open_search_index(folder);
    ASSERT_TRUE(db);
    // One and not two: the file of "old" was put there by hand, and the import indexes only what
    // it writes.
    EXPECT_EQ(*fts::count_indexed_conversations(*db), 1) << "imported conversations are indexed at once";
}

namespace {

// Tells a file written in place from one replaced by a rename: the first keeps its inode, the
// second gets that of the temporary file. A missing file gives 0.
ino_t inode_of(std::filesystem::path const& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Names what an interrupted or failed write left behind in the folder, by the ending of the
// temporary files.
std::vector<std::string> leftovers_in(std::filesystem::path const& folder)
{
    std::vector<std::string> out;
    for (auto const& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename().string().ends_with(".tmp"))
            out.push_back(e.path().filename().string());
    }
    return out;
}

} // namespace

TEST_F(StoreCommands, SavesWriteTheNewRecordIntoTheSidecarsOwnFile)
{
    auto sidecar = folder / ".meta__c.json";
    ASSERT_TRUE(save("c", R"({"convId":"c","messages":[{"id":1,"type":"user"}]})", R"({"title":"un"})").ok);
    auto first = inode_of(sidecar);
    // Makes sure that the file was there, since two missing files would compare equal as 0.
    ASSERT_NE(first, 0u);
    // A longer record and then a shorter one: each is read back whole, nothing of the last one left.
    ASSERT_TRUE(save("c", R"({"convId":"c","messages":[]})", R"({"title":"un titre bien plus long"})").ok);
    // The same inode after a longer record: the sidecar was written over, not replaced.
    EXPECT_EQ(inode_of(sidecar), first);
    EXPECT_EQ(json::write(ok_value("conv_load_meta_all", R"({"useCache":true})").as_array()[0]),
        R"({"title":"un titre bien plus long"})");
    // The record shrinks from "un titre bien plus long" to "deux", so a write in place that did
    // not cut the file would leave the end of the longer one behind it.
    auto delta = call("conv_save_delta",
        R"({"convId":"c","meta":{"title":"deux"},"delta":)"
            + quoted(R"({"baseSeq":0,"messageDeltas":[{"msgId":2,"op":"set","message":{"id":2,"type":"user"}}]})") + "}");
    ASSERT_TRUE(delta.ok) << delta.payload;
    EXPECT_EQ(inode_of(sidecar), first);
    auto cached = json::from_text<CachedConvMeta>(ts::read_text(sidecar));
    ASSERT_TRUE(cached) << cached.error().message;
    EXPECT_EQ(json::write(cached->meta), R"({"title":"deux"})");
    // The sidecar holds the size of the document it describes, so it has to be that of the file
    // after the delta, not before.
    EXPECT_EQ(cached->shard_bytes, std::filesystem::file_size(folder / "conv__c.json"));
    EXPECT_TRUE(leftovers_in(folder).empty());
}

TEST_F(StoreCommands, ASaveThatFailsLeavesNeitherSidecarNorTemporaryFile)
{
    auto sidecar = folder / ".meta__c.json";
    ASSERT_TRUE(save("c", R"({"convId":"c","messages":[]})", R"({"title":"un"})").ok);
    ASSERT_TRUE(std::filesystem::exists(sidecar));
    // Both renames of the document find their temporary file gone.
    set_before_rename_hook_for_tests([](std::filesystem::path const& temp, uint32_t) {
        if (temp.filename().string().starts_with("conv__"))
            std::filesystem::remove(temp);
    });
    auto failed = save("c", R"({"convId":"c","messages":[],"n":2})", R"({"title":"deux"})");
    set_before_rename_hook_for_tests(nullptr);
    ASSERT_FALSE(failed.ok);
    EXPECT_TRUE(failed.payload.starts_with("write atomique ")) << failed.payload;
    // The old record goes even though the old document stays. A missing sidecar is rebuilt from
    // the document by the next listing, so no wrong title can come of it.
    EXPECT_FALSE(std::filesystem::exists(sidecar));
    EXPECT_EQ(leftovers_in(folder), std::vector<std::string> {});
    // The document is replaced only by a rename that succeeds, so the text of the first save is
    // still whole.
    EXPECT_EQ(ts::read_text(folder / "conv__c.json"), R"({"convId":"c","messages":[]})");

    // A delta refused for its base takes the sidecar away as well, and leaves nothing behind.
    ASSERT_TRUE(save("c", R"({"convId":"c","messages":[]})", R"({"title":"trois"})").ok);
    ASSERT_TRUE(std::filesystem::exists(sidecar));
    // The whole save above put the sequence back to 0, so base 7 cannot fit.
    auto stale = call("conv_save_delta", R"({"convId":"c","meta":null,"delta":)" + quoted(R"({"baseSeq":7})") + "}");
    EXPECT_EQ(stale.payload, "resync_required: base 7 attendue 0");
    EXPECT_FALSE(std::filesystem::exists(sidecar));
    EXPECT_EQ(leftovers_in(folder), std::vector<std::string> {});

    // The next save that succeeds writes its record again.
    ASSERT_TRUE(save("c", R"({"convId":"c","messages":[]})", R"({"title":"quatre"})").ok);
    EXPECT_EQ(json::write(ok_value("conv_load_meta_all", "{}").as_array()[0]), R"({"title":"quatre"})");
    EXPECT_EQ(leftovers_in(folder), std::vector<std::string> {});
}

TEST_F(StoreCommands, DeltaSavesFollowTheSequence)
{
    ASSERT_TRUE(save("c", R"({"convId":"c","title":"T","z":1,"messages":[{"id":1,"type":"user","content":"a"}]})").ok);
    // `text` is the delta as a string of JSON, `meta` the record as plain JSON, as in `save`.
    auto delta = [&](std::string const& text, std::string const& meta = "null") {
        return call("conv_save_delta", R"({"convId":"c","delta":)" + quoted(text) + R"(,"meta":)" + meta + "}");
    };
    // Id 2 is not in the document yet, so this `set` adds a message at the end instead of
    // replacing one.
    auto first = delta(
        R"({"baseSeq":0,"messageDeltas":[{"msgId":2,"op":"set","message":{"id":2,"type":"assistant","content":"b"}}]})",
        R"({"m":1})");
    ASSERT_TRUE(first.ok) << first.payload;
    EXPECT_TRUE(first.payload.starts_with(R"({"seq":1,"timing":{"pathMs":)")) << first.payload;
    EXPECT_NE(first.payload.find(R"(},"applyMs":)"), std::string::npos);
    EXPECT_NE(first.payload.find(R"(,"serializeMs":)"), std::string::npos);
    // A delta writes the document from its parsed form, so the keys are sorted now ("messages"
    // before "title"), though the save had kept the page's order. Fields the delta does not name,
    // such as "z", stay.
    EXPECT_EQ(ts::read_text(folder / "conv__c.json"),
        R"({"convId":"c","messages":[{"content":"a","id":1,"type":"user"},{"content":"b","id":2,"type":"assistant"}],"title":"T","z":1})");
    EXPECT_EQ(ok_value("conv_load_meta_all", "{}").as_array()[0].find("m")->as_uint(), 1u);

    // A delta with nothing in it still counts as a step and moves the sequence from 1 to 2.
    EXPECT_TRUE(delta(R"({"baseSeq":1})").payload.starts_with(R"({"seq":2,)"));
    // The same delta sent again is refused, since its base is now one behind. A resend therefore
    // cannot be applied twice, and the text names both numbers so that the page can save whole.
    auto stale = delta(R"({"baseSeq":1})");
    EXPECT_EQ(stale.payload, "resync_required: base 1 attendue 2");

    // A whole save restarts the sequence: a delta built on the old one is refused.
    ASSERT_TRUE(save("c", R"({"convId":"c","messages":[]})").ok);
    EXPECT_EQ(delta(R"({"baseSeq":2})").payload, "resync_required: base 2 attendue 0");
    EXPECT_TRUE(delta(R"({"baseSeq":0})").payload.starts_with(R"({"seq":1,)"));
}

TEST_F(StoreCommands, EveryDeltaWritesTheWholeDocumentAsItNowStands)
{
    std::string start = R"({"convId":"c","messages":[{"id":1,"content":"a"},{"id":2,"content":"b"},{"id":3,"content":"c"}]})";
    // The cases build on each other, so their order matters: the order [4,1,2] drops id 3, the
    // next set brings id 3 back on the message addressed as 1, and the deletion that follows is
    // aimed at it. `baseSeq` is the place in this list, so a case put in the middle means
    // renumbering those after it.
    std::string const deltas[] = {
        R"({"baseSeq":0,"messageDeltas":[{"msgId":2,"op":"set","message":{"id":2,"content":"b2"}}]})",
        R"({"baseSeq":1,"messageDeltas":[{"msgId":4,"op":"set","message":{"id":4,"content":"d"}}]})",
        R"({"baseSeq":2,"order":[4,1,2]})",
        // A set whose message carries the id of the one the order dropped.
        R"({"baseSeq":3,"messageDeltas":[{"msgId":1,"op":"set","message":{"id":3,"content":"c from 1"}}]})",
        R"({"baseSeq":4,"messageDeltas":[{"msgId":3,"op":"delete"}]})",
        R"({"baseSeq":5,"meta":{"convId":"c","title":"T"},"messageDeltas":[{"msgId":2,"op":"set","message":{"id":2,"content":"b3"}}]})",
        R"({"baseSeq":6,"messageDeltas":[{"msgId":5,"op":"set","message":{"id":5,"content":"e"}}],"savedAt":9})",
        // Two messages of one id, each with its own text.
        R"({"baseSeq":7,"messageDeltas":[{"msgId":4,"op":"set","message":{"id":5,"content":"twin"}}]})",
        R"({"baseSeq":8,"messageDeltas":[{"msgId":2,"op":"set","message":{"id":2,"content":"b4"}}]})",
    };
    expect_deltas_written_as_applied(start, deltas);
}

TEST_F(StoreCommands, DeltasAfterDeltasWriteEachMessageWhereItNowStands)
{
    std::string start = R"({"convId":"c","messages":[{"id":1,"content":"a"},{"id":2,"content":"b"}]})";
    std::string many = R"({"baseSeq":4,"messageDeltas":[)";
    // Adds ids 10 to 39, thirty messages in one delta. In the format text a doubled brace stands
    // for one brace and {0} is the id, used three times for each message.
    for (int id = 10; id < 40; ++id)
        many += (id > 10 ? "," : "") + fmt::format(R"({{"msgId":{0},"op":"set","message":{{"id":{0},"content":"m{0}"}}}})", id);
    many += "]}";
    // Here too `baseSeq` is the place in the list; `many` is the fifth entry and carries base 4.
    // After each change that moves messages about comes a set on a message that was there before,
    // which goes wrong if its old place is still used.
    std::string const deltas[] = {
        R"({"baseSeq":0,"messageDeltas":[{"msgId":3,"op":"set","message":{"id":3,"content":"c"}}]})",
        // A message without an id among the others.
        R"({"baseSeq":1,"messageDeltas":[{"msgId":4,"op":"set","message":{"content":"sans id"}}]})",
        R"({"baseSeq":2,"messageDeltas":[{"msgId":2,"op":"set","message":{"id":2,"content":"b2"}}]})",
        R"({"baseSeq":3,"messageDeltas":[{"msgId":5,"op":"set","message":{"id":5,"content":"e"}}]})",
        // Enough messages at once that the array moves in memory.
        many,
        R"({"baseSeq":5,"messageDeltas":[{"msgId":20,"op":"set","message":{"id":20,"content":"m20 bis"}}]})",
        // A deletion moves every later message up by one.
        R"({"baseSeq":6,"messageDeltas":[{"msgId":2,"op":"delete"}]})",
        R"({"baseSeq":7,"messageDeltas":[{"msgId":21,"op":"set","message":{"id":21,"content":"m21 bis"}}]})",
        R"({"baseSeq":8,"order":[39,1,3,5]})",
        R"({"baseSeq":9,"messageDeltas":[{"msgId":1,"op":"set","message":{"id":1,"content":"a2"}}]})",
        // A set that gives the message of one place the id of another.
        R"({"baseSeq":10,"messageDeltas":[{"msgId":3,"op":"set","message":{"id":39,"content":"twin"}}]})",
        R"({"baseSeq":11,"messageDeltas":[{"msgId":5,"op":"set","message":{"id":5,"content":"e2"}}]})",
    };
    expect_deltas_written_as_applied(start, deltas);
}

TEST_F(StoreCommands, DeltaFailureTexts)
{
    auto delta = [&](std::string const& id, std::string const& text) {
        return call(
            "conv_save_delta", R"({"convId":)" + quoted(id) + R"(,"delta":)" + quoted(text) + R"(,"meta":null})");
    };
    // Both the id and the delta text are bad. The reply is about the id, so that check comes first
    // and the text is not parsed.
    EXPECT_EQ(delta("", "{{{").payload, "conv_save_delta: conv_id vide");
    EXPECT_EQ(delta("c", "{}").payload, "delta illisible: missing field `baseSeq` at line 1 column 2");
    auto absent = delta("nofile", R"({"baseSeq":0})");
    // Only the start is compared, because the rest, in brackets, is the reason the file could not
    // be read. A delta never creates a document: it needs a whole save first.
    EXPECT_TRUE(absent.payload.starts_with("resync_required: document absent (")) << absent.payload;
    EXPECT_FALSE(std::filesystem::exists(folder / "conv__nofile.json"));

    std::filesystem::create_directories(folder);
    ts::write_text(folder / "conv__broken.json", "{nope");
    // Starting with "resync_required" puts a broken document in the same class as a missing one or
    // a stale base.
    EXPECT_TRUE(delta("broken", R"({"baseSeq":0})").payload.starts_with("resync_required: document illisible ("));
    ts::write_text(folder / "conv__arr.json", "[]");
    EXPECT_EQ(delta("arr", R"({"baseSeq":0})").payload, "resync_required: document non-objet");

    // The calls on this file all send base 0 and all get as far as the apply step, so a delta that
    // fails does not move the sequence.
    ts::write_text(folder / "conv__m.json", R"({"messages":[{"id":1}]})");
    EXPECT_EQ(delta("m", R"({"baseSeq":0,"meta":[1]})").payload, "apply delta: meta non-objet");
    EXPECT_EQ(delta("m", R"({"baseSeq":0,"messageDeltas":[{"msgId":4,"op":"set"}]})").payload,
        "apply delta: op set sans message (msgId 4)");
    EXPECT_EQ(delta("m", R"({"baseSeq":0,"messageDeltas":[{"msgId":4,"op":"move"}]})").payload,
        "apply delta: op inconnue `move`");
    // Id 1 exists, but the first mention uses it up, so the second finds it absent. An order may
    // name an id only once.
    EXPECT_EQ(delta("m", R"({"baseSeq":0,"order":[1,1]})").payload, "apply delta: ordre cite un msgId absent (1)");
    ts::write_text(folder / "conv__n.json", R"({"messages":{}})");
    // The delta carries no message at all, and the wrong type of `messages` is refused all the
    // same.
    EXPECT_EQ(delta("n", R"({"baseSeq":0})").payload, "apply delta: champ `messages` non-tableau");
    EXPECT_EQ(ts::read_text(folder / "conv__m.json"), R"({"messages":[{"id":1}]})") << "nothing written on failure";
}

TEST_F(StoreCommands, DeltaTextWithLoneSurrogateIsRepaired)
{
    ASSERT_TRUE(save("s", R"({"convId":"s","messages":[]})").ok);
    auto a = call("conv_save_delta",
        R"({"convId":"s","meta":null,"delta":)"
            + quoted(R"({"baseSeq":0,"messageDeltas":[{"msgId":1,"op":"set","message":{"id":1,"content":"\ud83dx"}}]})")
            + "}");
    ASSERT_TRUE(a.ok) << a.payload;
    // The escape \xBD ends before "x" only because x is not a hex digit; with a letter from a to f
    // after it, the compiler would read on into the text.
    EXPECT_EQ(ts::read_text(folder / "conv__s.json"), "{\"convId\":\"s\",\"messages\":[{\"content\":\"\xEF\xBF\xBDx\",\"id\":1}]}");
}

TEST_F(StoreCommands, ConcurrentSavesAndDeltasOfOneConversationStayWhole)
{
    // Eight threads save the same conversation 20 times each, so 160 saves compete for one
    // document, one sidecar and their temporary files.
    ASSERT_TRUE(save("c", R"({"convId":"c","messages":[]})").ok);
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run; the
        // rest is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // The numbers are all different, since `i` stays below 100: thread 3 writes 300 to
                // 319.
                std::string payload = R"({"convId":"c","messages":[],"writer":)" + std::to_string(t * 100 + i) + "}";
                if (!save("c", payload).ok)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Any of the writers may come last, so the test asks only that the file parses and has a
    // `writer`, not for a certain number.
    auto doc = json::parse(ts::read_text(folder / "conv__c.json"));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->find("writer"));
    // Checked after the threads are joined: a temporary file seen earlier could belong to a save
    // still under way.
    for (auto const& e : std::filesystem::directory_iterator(folder))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}
