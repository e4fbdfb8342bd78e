/*
 * Pins down the layers beneath loading and saving: how an id becomes a file name, how text reaches
 * that file, and how a document is read and summarised. Ids turn into keys and keys into document
 * and sidecar paths; write_file_atomic fills a temporary file and renames it onto such a path. The
 * lenient parser yields the document from which build_conv_meta derives a record, and the sidecar
 * cache keeps a record valid while the document's size and time match. Tests that install the
 * before-rename hook capture locals by reference, so they clear it before their first ASSERT can
 * return.
 */
#include <conversations/atomic_write.hpp>
#include <conversations/conv_meta.hpp>
#include <conversations/lenient_json.hpp>
#include <conversations/store_paths.hpp>

#include "temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <set>
#include <sys/stat.h>
#include <vector>

using namespace zv::conversations;
using zv::conversations::test_support::TempDir;
namespace ts = zv::conversations::test_support;
namespace json = zv::json;

// Folding works per character, not per byte: the two bytes of "\xC3\xA9" and the four of the emoji
// each give one underscore. Dots fold as well, so ".." cannot survive as a path step, and the
// result is cut at 80 characters.
TEST(FileKey, ReadableFormKeepsAsciiAndFoldsEverythingElse)
{
    struct Case {
        std::string id;
        std::string key;
    } cases[] = {
        { "Conv 1/\xC3\xA9", "Conv_1__" },
        { std::string(100, 'a'), std::string(80, 'a') },
        { "a b", "a_b" },
        { "a/b", "a_b" },
        { "a_b-C9", "a_b-C9" },
        { "\xF0\x9F\x98\x80x", "_x" },
        { "", "" },
        { "..", "__" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(legacy_conv_file_key(c.id), c.key) << c.id;
}

TEST(FileKey, TwoIdsNeverShareAKey)
{
    // Plain ids keep their name; the others add a hash of the whole id to the readable form.
    EXPECT_EQ(conv_file_key("a_b-C9"), "a_b-C9");
    EXPECT_EQ(conv_file_key(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(conv_file_key(""), "");
    // The first four share the readable form "a_b", and ".." folds to the plain id "__". The two
    // long ids differ in their 100th character, beyond the cut at 80, so a hash of the shortened
    // form would not separate them.
    std::vector<std::string> ids = { "a_b", "a b", "a/b", "a.b", std::string(100, 'a'), std::string(99, 'a') + "b",
        "Conv 1/\xC3\xA9", "..", "__" };
    std::set<std::string> keys;
    for (auto const& id : ids) {
        auto key = conv_file_key(id);
        EXPECT_TRUE(keys.insert(key).second) << id << " shares " << key;
        if (!is_plain_conv_id(id)) {
            // The dot keeps hashed keys apart from plain ones, because a readable form has its
            // dots folded away. Dot and hash add 17 characters: one for the dot and 16 for the
            // hash.
            EXPECT_TRUE(key.starts_with(legacy_conv_file_key(id) + ".")) << key;
            EXPECT_EQ(key.size(), legacy_conv_file_key(id).size() + 17) << key;
        }
        EXPECT_EQ(key.find('/'), std::string::npos);
    }
}

TEST(FileKey, PathsOfOneConversation)
{
    std::filesystem::path dir = "/data/conversations";
    EXPECT_EQ(conv_file_path_in(dir, "a_b"), dir / "conv__a_b.json");
    EXPECT_EQ(meta_sidecar_path(dir, "a/b"), dir / (".meta__" + conv_file_key("a/b") + ".json"));
    // Deriving the sidecar from the document's path must agree with deriving it from the id, or
    // code that holds just the path would miss the cached record.
    EXPECT_EQ(meta_sidecar_of(conv_file_path_in(dir, "a/b")), meta_sidecar_path(dir, "a/b"));
    EXPECT_EQ(conv_file_path_in(dir, ""), dir / "conv__.json");
    EXPECT_TRUE(is_conversation_file_name("conv__x.json"));
    EXPECT_FALSE(is_conversation_file_name(".meta__x.json"));
    // The prefix alone is not enough: a temporary file starts like its document, and listing it
    // would offer half-written text as a conversation.
    EXPECT_FALSE(is_conversation_file_name("conv__x.json.1-2.tmp"));
    EXPECT_FALSE(is_conversation_file_name("search_index.sqlite3"));
}

TEST(AtomicWrite, TemporaryNamesNeverLookLikeDocuments)
{
    auto a = atomic_temp_path("/d/conv__k.json");
    // A writer of its own, on another thread, never shares the name; one thread keeps its own.
    std::filesystem::path b;
    // The join comes before b is read, so the comparison below does not race with the thread.
    std::thread([&] { b = atomic_temp_path("/d/conv__k.json"); }).join();
    EXPECT_NE(a, b);
    EXPECT_EQ(a, atomic_temp_path("/d/conv__k.json"));
    EXPECT_TRUE(a.filename().string().starts_with("conv__k.json."));
    EXPECT_TRUE(a.filename().string().ends_with(".tmp"));
    // A target without the extension gets ".json" added before the suffix, so temporary names keep
    // one pattern.
    EXPECT_TRUE(atomic_temp_path("/d/x").filename().string().starts_with("x.json."));
    EXPECT_TRUE(atomic_temp_path("/d/.meta__k.json").filename().string().starts_with(".meta__k.json."));
}

TEST(AtomicWrite, CreatesMissingFolders)
{
    TempDir t;
    auto target = t.path / "a" / "b" / "conv__x.json";
    auto r = write_file_atomic(target, "{}");
    ASSERT_TRUE(r) << r.error().message;
    // Creating the missing folders belongs to the first attempt and does not count as a retry.
    EXPECT_EQ(r->attempts, 1u);
    EXPECT_EQ(ts::read_text(target), "{}");
    for (auto const& e : std::filesystem::directory_iterator(target.parent_path()))
        EXPECT_EQ(e.path().filename(), "conv__x.json");
}

TEST(AtomicWrite, PathWithoutFolderIsRefused)
{
    // A bare file name has no parent folder; it is refused instead of being written into the
    // working directory.
    auto r = write_file_atomic("conv__x.json", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "conversation path sans dossier parent");
}

TEST(AtomicWrite, RetriesOnceWhenTheFolderVanished)
{
    TempDir t;
    auto target = t.path / "sub" / "conv__x.json";
    // The hook runs once the temporary file exists and before the rename. Removing the folder
    // takes that file along, so attempt 1 finds its path missing; attempt 2 has to create the
    // folder and write the text again.
    set_before_rename_hook_for_tests([&](std::filesystem::path const&, uint32_t attempt) {
        if (attempt == 1)
            std::filesystem::remove_all(t.path / "sub");
    });
    auto r = write_file_atomic(target, "new");
    set_before_rename_hook_for_tests(nullptr);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->attempts, 2u);
    EXPECT_EQ(ts::read_text(target), "new");
}

TEST(AtomicWrite, SecondMissingPathFailsWithoutThirdAttempt)
{
    TempDir t;
    auto target = t.path / "conv__x.json";
    ts::write_text(target, "old");
    int calls = 0;
    // Deletes the temporary file on both attempts, so each rename finds its source missing. The
    // retry happens once, and the second failure is returned as not found.
    set_before_rename_hook_for_tests([&](std::filesystem::path const& temp, uint32_t) {
        ++calls;
        std::filesystem::remove(temp);
    });
    auto r = write_file_atomic(target, "new");
    set_before_rename_hook_for_tests(nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().not_found());
    EXPECT_EQ(calls, 2);
    // The old text survives because the target is touched by nothing but the rename, which did not
    // succeed.
    EXPECT_EQ(ts::read_text(target), "old");
}

TEST(AtomicWrite, RenameOntoAFolderFailsAfterOneAttemptAndKeepsTheTarget)
{
    TempDir t;
    auto target = t.path / "conv__x.json";
    std::filesystem::create_directories(target / "inner");
    int calls = 0;
    // Counts attempts. A folder in the target's place is not a missing path, so trying again could
    // not help and the hook must run once.
    set_before_rename_hook_for_tests([&](std::filesystem::path const&, uint32_t) { ++calls; });
    auto r = write_file_atomic(target, "new");
    set_before_rename_hook_for_tests(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

TEST(AtomicWrite, ManyPiecesAreWrittenInTheirOrder)
{
    TempDir t;
    auto target = t.path / "conv__x.json";
    // More pieces than one system call takes, empty ones among them, one far larger than the rest.
    std::vector<std::string> texts;
    for (int i = 0; i < 2500; ++i)
        texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
    // Index 1200 lies beyond the first 1024 pieces, the most Linux takes in one vectored write, so
    // the large piece falls into a later call. The change must come before the views are built, as
    // they point into these strings.
    texts[1200] = std::string(300000, 'z');
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string whole;
    for (auto const& text : texts)
        whole += text;
    auto r = write_file_atomic(target, std::span<std::string_view const>(pieces));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(ts::read_text(target), whole);
    // The twin: a single piece.
    ASSERT_TRUE(write_file_atomic(target, std::string_view("{}")));
    EXPECT_EQ(ts::read_text(target), "{}");
}

TEST(AtomicWrite, ACacheFileFoundUnderTheTemporaryNameIsWrittenOverAndCutToSize)
{
    TempDir t;
    auto target = t.path / ".meta__x.json";
    // Works because the temporary name is stable within a thread: the write below runs on this
    // thread and opens the very file planted here. If the old length stayed, 4995 letters "o"
    // would follow "short".
    ts::write_text(atomic_temp_path(target), std::string(5000, 'o'));
    ASSERT_TRUE(write_file_atomic(target, "short", Durability::Cache));
    EXPECT_EQ(ts::read_text(target), "short");
    EXPECT_FALSE(std::filesystem::exists(atomic_temp_path(target)));
    // The opposite case: the leftover is shorter than the new text, so the file has to grow.
    ts::write_text(atomic_temp_path(target), "ab");
    ASSERT_TRUE(write_file_atomic(target, "longer than before", Durability::Cache));
    EXPECT_EQ(ts::read_text(target), "longer than before");
    // A flushed write truncates as before.
    ts::write_text(atomic_temp_path(target), std::string(5000, 'o'));
    ASSERT_TRUE(write_file_atomic(target, "flushed"));
    EXPECT_EQ(ts::read_text(target), "flushed");
}

TEST(LenientJson, RepairsOnlyLoneSurrogates)
{
    struct Case {
        std::string in;
        // Empty when there was nothing to repair, which differs from returning the same text.
        std::optional<std::string> out;
    } cases[] = {
        { R"(["\ud83dabc"])", R"(["\ufffdabc"])" },
        { R"(["\ud83d\ude00"])", std::nullopt },
        { R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])" },
        { R"(["\\ud800"])", std::nullopt },
        { R"(["\udc00x"])", R"(["\ufffdx"])" },
        { R"(["\u00e9"])", std::nullopt },
        { R"(["\uD83D"])", R"(["\ufffd"])" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(replace_lone_surrogate_escapes(c.in), c.out) << c.in;
}

TEST(LenientJson, ReadsRepairedTextAndKeepsFirstFailureOtherwise)
{
    auto repaired = parse_json_lenient(R"({"t":"\ud83dabc"})");
    ASSERT_TRUE(repaired) << repaired.error().message;
    // The literal is split because a, b and c are hex digits: written together, "\xBD" would
    // swallow them into one escape.
    EXPECT_EQ(repaired->find("t")->as_string(),
        "\xEF\xBF\xBD"
        "abc");
    // A trailing comma is not something the repair handles, so the caller must see the same
    // message the strict parser gives.
    auto strict = zv::json::parse("{\"t\":1,}");
    auto lenient = parse_json_lenient("{\"t\":1,}");
    ASSERT_FALSE(lenient);
    EXPECT_EQ(lenient.error().message, strict.error().message);
}

TEST(ConvMeta, DerivedRecord)
{
    // The times 5, 9 and 7 are usable and give lastMessageAt 9, the largest, not the last. The
    // fraction 1.5 and the string "99" are ignored, and the bare "x" must not break the walk.
    auto doc = parse_json_lenient(R"({"convId":"c","title":"T","messages":[
        {"type":"user","receivedAt":5},{"type":"assistant","receivedAt":9},{"type":"tool","receivedAt":7},
        {"type":"system","receivedAt":1.5},{"type":"error","receivedAt":"99"},"x"]})");
    ASSERT_TRUE(doc);
    auto meta = build_conv_meta(*doc);
    // Fields missing from the document appear as null. Comparing the written text also pins the
    // order of the members.
    EXPECT_EQ(json::write(meta),
        R"({"archived":null,"convId":"c","lastMessageAt":9,"messageCount":3,"messageIndex":null,"model":null,)"
        R"("projectPath":null,"reviewerRole":null,"savedAt":null,"starred":null,"title":"T","titleSource":null})");
    // A lastMessageAt stored in the document wins over the derived one, even though 3 is below the
    // 9 found in the messages.
    doc->as_object()["lastMessageAt"] = 3;
    EXPECT_EQ(build_conv_meta(*doc).find("lastMessageAt")->as_uint(), 3u);
}

TEST(ConvMeta, NonObjectDocumentGivesNulls)
{
    auto meta = build_conv_meta(json::Array { 1, 2 });
    EXPECT_EQ(meta.find("messageCount")->as_uint(), 0u);
    EXPECT_TRUE(meta.find("lastMessageAt")->is_null());
    EXPECT_TRUE(meta.find("convId")->is_null());
    // With no usable time the result is null, not 0, which would read as a real time.
    auto no_usable = parse_json_lenient(R"({"messages":[{"receivedAt":1.5},{"receivedAt":"9"}]})");
    EXPECT_TRUE(build_conv_meta(*no_usable).find("lastMessageAt")->is_null());
}

namespace {

// Sets the time down to the nanosecond, so tests do not depend on the clock. A failed ASSERT in
// here leaves just this helper, not the calling test.
void set_mtime(std::filesystem::path const& p, time_t sec, long nsec)
{
    struct timespec times[2] = { { sec, nsec }, { sec, nsec } };
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

} // namespace

TEST(MetaSidecar, HitWhileUnchangedMissAfterTouch)
{
    TempDir t;
    auto doc = t.path / "conv__c1.json";
    ts::write_text(doc, R"({"convId":"c1"})");
    // Must come before write_meta_cache, which records the time the document has at that moment.
    // The text is 15 bytes long, and both numbers appear in the sidecar below.
    set_mtime(doc, 1700000000, 123456700);
    json::Object meta;
    meta["title"] = "cached";
    ASSERT_TRUE(write_meta_cache(doc, "c1", meta));
    auto sidecar = ts::read_text(t.path / ".meta__c1.json");
    EXPECT_EQ(sidecar, R"({"shard_bytes":15,"modified_ns":1700000000123456700,"meta":{"title":"cached"}})");
    auto hit = read_meta_cache(doc, "c1");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->find("title")->as_string(), "cached");

    // The two times differ by 100 nanoseconds and agree down to the microsecond, so a cache that
    // rounded to microseconds would wrongly hit.
    set_mtime(doc, 1700000000, 123456800);
    EXPECT_FALSE(read_meta_cache(doc, "c1")) << "same size, other time";
    // Restoring the time brings the hit back, so a miss leaves the sidecar in place.
    set_mtime(doc, 1700000000, 123456700);
    EXPECT_TRUE(read_meta_cache(doc, "c1"));
    ts::write_text(doc, R"({"convId":"c1" })");
    // Rewriting the document changed its time; setting it back leaves the size, now 16 bytes
    // instead of 15, as the one difference.
    set_mtime(doc, 1700000000, 123456700);
    EXPECT_FALSE(read_meta_cache(doc, "c1")) << "same time, other size";
}

TEST(MetaSidecar, BeforeEpochAndBrokenSidecars)
{
    TempDir t;
    auto doc = t.path / "conv__old.json";
    ts::write_text(doc, "{}");
    // A time before the epoch is stored as 0. Reading must clamp the same way, or such a document
    // would miss on every lookup.
    set_mtime(doc, -100, 0);
    ASSERT_TRUE(write_meta_cache(doc, "old", json::Value()));
    EXPECT_NE(ts::read_text(t.path / ".meta__old.json").find("\"modified_ns\":0,"), std::string::npos);
    auto hit = read_meta_cache(doc, "old");
    ASSERT_TRUE(hit);
    // A cached null is still a hit: the outer result tells hit from miss, the value inside is the
    // record.
    EXPECT_TRUE(hit->is_null());

    ts::write_text(t.path / ".meta__old.json", "not json");
    EXPECT_FALSE(read_meta_cache(doc, "old"));
    // Without a document there is no size or time to record, so the write reports failure.
    EXPECT_FALSE(write_meta_cache(t.path / "conv__missing.json", "missing", json::Value()));
    remove_meta_sidecar(doc);
    EXPECT_FALSE(std::filesystem::exists(t.path / ".meta__old.json"));
    // The sidecar is already gone, so this second removal must pass quietly; an exception would
    // fail the test.
    remove_meta_sidecar(t.path / "conv__old.json");
}
