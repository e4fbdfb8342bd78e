// The store under faults: killed imports, failed writes, leftovers of dead writers, documents the
// reader would refuse, and ids whose readable names collide.
#include <conversations/atomic_write.hpp>
#include <conversations/store.hpp>
#include <conversations/store_paths.hpp>

#include "command_fixture.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <core/json.hpp>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace zv::conversations;
using zv::conversations::test_support::TempDir;
namespace json = zv::json;
namespace ts = zv::conversations::test_support;

// Saves queue work for the indexer thread; each test lets it finish so the process does not exit
// while that thread is still writing.
class IndexerSettles : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT left the test body early, so a failing test waits for the
    // indexer too.
    void TearDown() override { ts::wait_for_indexer_idle(); }
};
class ImportUnderFaults : public IndexerSettles { };
class AtomicWriteFaults : public IndexerSettles { };
class SaveFaults : public IndexerSettles { };

namespace {

// Puts the id in twice. Reading "end" back tells which document a file holds; files written by
// hand in these tests have no "end", so finding it there shows that the store replaced them.
json::Value conversation(std::string const& id, size_t pad)
{
    json::Object o;
    o["convId"] = id;
    o["pad"] = std::string(pad, 'p');
    o["end"] = id;
    return json::Value(std::move(o));
}

// Directory order is unspecified, so the names are sorted before a test compares a whole list.
// Hidden files are listed too, which lets a leftover under a dotted name show up.
std::vector<std::string> names_in(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(ImportUnderFaults, KilledImportLeavesNothingOrTheWholeFile)
{
    TempDir t;
    auto folder = t.path / "conversations";
    // Under load every kill can land before the child made the folder; the sweep below needs it.
    std::filesystem::create_directories(folder);
    // The fixed seed repeats the same delays on each run; where a kill lands inside the import
    // still depends on scheduling.
    std::mt19937 rng(7);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int rounds = 0;
    // Stops at 200 rounds or after 15 seconds, whichever comes first. The check after the loop
    // wants at least 20, so a slow machine cannot pass on a handful of kills.
    for (; rounds < 200 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        // A fresh id each round, so a file found below comes from the child just killed and not
        // from an earlier one.
        auto id = "imp" + std::to_string(rounds);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            json::Array payloads { conversation(id, 300000) };
            (void)conv_import_legacy(folder, payloads);
            // Ends the child without exit handlers or static destructors, which it inherited from
            // the test process and must not run a second time.
            std::_Exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 6000)(rng)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The child has been reaped by now, so it can no longer change the file. Finding no file
        // is a valid outcome: the kill may come before the import gave the document its final
        // name.
        auto path = conv_file_path_in(folder, id);
        if (!std::filesystem::exists(path))
            continue;
        // A partly written document would break off before its closing brace and fail to parse
        // here.
        auto doc = json::parse(ts::read_text(path));
        ASSERT_TRUE(doc) << "torn import in round " << rounds << ": " << doc.error().message;
        ASSERT_EQ(doc->find("end")->as_string(), id);
    }
    EXPECT_GE(rounds, 20);
    // What a killed writer left behind goes with the sweep; documents stay.
    sweep_stale_temp_files(folder);
    for (auto const& name : names_in(folder))
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(ImportUnderFaults, ReimportReplacesOnlyATargetThatDoesNotParse)
{
    TempDir t;
    auto folder = t.path / "conversations";
    // This text stops inside a string and does not parse. The "kept" text does parse, although its
    // content differs from the payload with the same id.
    ts::write_text(conv_file_path_in(folder, "torn"), R"({"convId":"torn","pad":"pp)");
    ts::write_text(conv_file_path_in(folder, "kept"), R"({"convId":"kept","mine":true})");
    json::Array payloads { conversation("torn", 10), conversation("kept", 10), conversation("new", 10) };
    auto imported = conv_import_legacy(folder, payloads);
    ASSERT_TRUE(imported);
    // Replacing "torn" and creating "new" make 2; "kept" is passed over and not counted.
    EXPECT_EQ(*imported, 2u);
    EXPECT_EQ(json::parse(ts::read_text(conv_file_path_in(folder, "torn")))->find("end")->as_string(), "torn");
    EXPECT_EQ(ts::read_text(conv_file_path_in(folder, "kept")), R"({"convId":"kept","mine":true})");
    EXPECT_TRUE(std::filesystem::exists(conv_file_path_in(folder, "new")));
    for (auto const& name : names_in(folder))
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(AtomicWriteFaults, AFailedWriteLeavesNoTemporaryFile)
{
    TempDir t;
    // A folder in the target's place makes the rename fail after the temporary file is written.
    std::filesystem::create_directories(t.path / "conv__x.json");
    // The call must report the failed rename and also remove the temporary file it had already
    // written beside the target.
    auto written = write_file_atomic(t.path / "conv__x.json", "{}");
    EXPECT_FALSE(written);
    EXPECT_EQ(names_in(t.path), std::vector<std::string> { "conv__x.json" });
    // The twin: a target that can be replaced is, and nothing else is left either.
    ASSERT_TRUE(write_file_atomic(t.path / "conv__y.json", "{}"));
    EXPECT_EQ(names_in(t.path), (std::vector<std::string> { "conv__x.json", "conv__y.json" }));
}

TEST_F(AtomicWriteFaults, SweepTakesTheLeftoversOfGoneOrOldWritersOnly)
{
    TempDir t;
    // The child exits at once and is reaped, so its pid stands for a writer that no longer exists.
    pid_t gone = ::fork();
    if (gone == 0)
        std::_Exit(0);
    ::waitpid(gone, nullptr, 0);
    auto name_of = [](pid_t pid) { return "conv__a.json." + std::to_string(pid) + "-3.tmp"; };
    ts::write_text(t.path / name_of(gone), "{");
    ts::write_text(t.path / name_of(::getpid()), "{");
    ts::write_text(t.path / ".meta__b.json.tmp", "{");
    // Linux pids stay below 4194304, so no process can have this one. The hyphen inside "c-d"
    // checks that the pid is taken from the part after ".json." and not from the first hyphen in
    // the name.
    ts::write_text(t.path / "conv__c-d.json.99999999-1.tmp", "{");
    ts::write_text(t.path / "conv__a.json", "{}");
    // One of this process's own, but written long ago.
    ts::write_text(t.path / ("conv__old.json." + std::to_string(::getpid()) + "-9.tmp"), "{");
    // Access and modification time become 1000 seconds after the epoch. Age alone has to decide
    // for the two files touched here: one carries the pid of a live process, the other no pid at
    // all.
    struct utimbuf long_ago { 1000, 1000 };
    ::utime((t.path / ("conv__old.json." + std::to_string(::getpid()) + "-9.tmp")).c_str(), &long_ago);
    ::utime((t.path / ".meta__b.json.tmp").c_str(), &long_ago);
    sweep_stale_temp_files(t.path);
    auto left = names_in(t.path);
    // Of the temporary files, the one that is both recent and owned by this live process stays,
    // since its writer could still be about to rename it.
    EXPECT_EQ(left, (std::vector<std::string> { "conv__a.json", name_of(::getpid()) })) << ::testing::PrintToString(left);
}

TEST_F(SaveFaults, ADocumentTooDeepToReadBackIsRefusedAndNothingWritten)
{
    TempDir t;
    auto folder = t.path / "conversations";
    // The outer object is level one and the arrays add depth - 1 more, so nested(128) is an object
    // around 127 arrays. The innermost value is the string "]]", whose brackets are text and must
    // not count as levels.
    auto nested = [](int depth) {
        return R"({"convId":"deep","x":)" + std::string(depth - 1, '[') + R"("]]")" + std::string(depth - 1, ']') + "}";
    };
    auto refused = conv_save(folder, "deep", nested(128), json::Value());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "conv_save: document imbriqué sur plus de 127 niveaux, rien n'est écrit");
    EXPECT_FALSE(std::filesystem::exists(conv_file_path_in(folder, "deep")));
    // One level less is the limit itself. Loading it back shows that the depth the save accepts is
    // also one the reader accepts.
    ASSERT_TRUE(conv_save(folder, "deep", nested(127), json::Value()));
    EXPECT_TRUE(conv_load_one(folder, "deep")->is_object());
}

TEST_F(SaveFaults, IdsWhoseReadableNamesCollideKeepTheirOwnFiles)
{
    TempDir t;
    auto folder = t.path / "conversations";
    auto long_a = std::string(90, 'a');
    auto long_b = std::string(80, 'a') + std::string(10, 'b');
    // The first three ids all fold to "a_b". The two long ones differ after their 80th character,
    // where the readable form is cut, so both would come out as 80 times "a".
    std::vector<std::string> ids = { "a.b", "a_b", "a b", long_a, long_b };
    for (auto const& id : ids)
        ASSERT_TRUE(conv_save(folder, id, json::write(conversation(id, 3)), json::Value())) << id;
    for (auto const& id : ids) {
        auto loaded = conv_load_one(folder, id);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->find("end")->as_string(), id);
    }
    EXPECT_EQ(conv_load_all(folder)->size(), ids.size());
    ASSERT_TRUE(conv_delete(folder, "a.b"));
    EXPECT_TRUE(conv_load_one(folder, "a_b")->is_object());
    // A deleted conversation loads as null, not as an error. The lookup for "a.b" must not return
    // the document of "a_b" either, although that file has the readable name of both.
    EXPECT_TRUE(conv_load_one(folder, "a.b")->is_null());
}

TEST_F(SaveFaults, AFileReplacedBehindTheStoreIsReadAgainBeforeASave)
{
    TempDir t;
    auto folder = t.path / "conversations";
    ASSERT_TRUE(conv_save(folder, "x", R"({"convId":"x"})", json::Value()));
    // The first save has just put x in this file. A second save that relied on that knowledge,
    // without reading the file again, would overwrite y.
    ts::write_text(folder / "conv__x.json", R"({"convId":"y"})");
    auto refused = conv_save(folder, "x", R"({"convId":"x"})", json::Value());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("contient la conversation y"), std::string::npos) << refused.error().message;
}

TEST_F(SaveFaults, ASaveIntoAFileOfAnotherConversationIsRefused)
{
    TempDir t;
    auto folder = t.path / "conversations";
    // An earlier version stored "a.b" under the readable name that "a_b" now owns.
    ts::write_text(folder / "conv__a_b.json", R"({"convId":"a.b","title":"old"})");
    // The name conv__a_b.json belongs to the id "a_b", but the convId inside decides whose
    // document it is, so the save must not replace it.
    auto refused = conv_save(folder, "a_b", R"({"convId":"a_b"})", json::Value());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("contient la conversation a.b"), std::string::npos) << refused.error().message;
    EXPECT_EQ(ts::read_text(folder / "conv__a_b.json"), R"({"convId":"a.b","title":"old"})");
    // "a.b" finds its old file and moves it to its own name; "a_b" can then be saved.
    EXPECT_EQ(conv_load_one(folder, "a.b")->find("title")->as_string(), "old");
    // The load above has a side effect: it renames the file, which frees the readable name.
    // Without that move the next save would be refused like the first.
    EXPECT_FALSE(std::filesystem::exists(folder / "conv__a_b.json"));
    ASSERT_TRUE(conv_save(folder, "a_b", R"({"convId":"a_b"})", json::Value()));
    EXPECT_EQ(conv_load_one(folder, "a.b")->find("title")->as_string(), "old");
}
