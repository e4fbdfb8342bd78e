// The history listing's kept summary: it answers as the sidecars would, and heals whatever the
// summary missed (saves, deletions, a crash between two writes, another instance's files).
#include "command_fixture.hpp"

#include <conversations/meta_summary.hpp>
#include <conversations/store.hpp>
#include <conversations/store_paths.hpp>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace zv::conversations;
using namespace zv::conversations::test_support;
namespace json = zv::json;
namespace ts = zv::conversations::test_support;

namespace {

// Saves and lists through the commands, and reads the summary file straight from the folder, so a
// test can tell what was answered from what was kept on disk.
class ListingSummary : public CommandTest {
protected:
    Answer save(std::string const& id, std::string const& title)
    {
        // The document is quoted twice over: once for its own fields, then as a whole, because
        // `payload` is a string that holds JSON while `meta` is a plain object.
        auto doc = R"({"convId":)" + quoted(id) + R"(,"title":)" + quoted(title) + R"(,"messages":[]})";
        return call("conv_save",
            R"({"convId":)" + quoted(id) + R"(,"payload":)" + quoted(doc) + R"(,"meta":{"convId":)" + quoted(id)
                + R"(,"title":)" + quoted(title) + "}}");
    }

    // Titles by conversation as the listing gives them.
    std::map<std::string, std::string> listed(bool use_cache = true)
    {
        auto answer = call("conv_load_meta_all", use_cache ? "{}" : R"({"useCache":false})");
        EXPECT_TRUE(answer.ok) << answer.payload;
        std::map<std::string, std::string> out;
        auto records = json::parse(answer.payload);
        EXPECT_TRUE(records && records->is_array()) << answer.payload;
        if (!records || !records->is_array())
            return out;
        for (auto const& r : records->as_array()) {
            auto const* title = r.find("title");
            out[r.find("convId")->as_string()] = title && title->is_string() ? title->as_string() : "<none>";
        }
        return out;
    }

    std::filesystem::path summary() const { return folder / k_meta_summary_name; }

    size_t summary_lines() const
    {
        std::ifstream in(summary());
        size_t n = 0;
        // A last line without its newline is counted too, and a file that cannot be opened gives
        // 0.
        for (std::string line; std::getline(in, line);)
            n += !line.empty();
        return n;
    }

    using Titles = std::map<std::string, std::string>;
};

} // namespace

TEST_F(ListingSummary, FollowsSavesAndDeletionsAndAnswersAsTheSidecars)
{
    for (auto id : { "a", "b", "c" })
        ASSERT_TRUE(save(id, std::string("titre ") + id).ok);
    EXPECT_EQ(listed(), (Titles { { "a", "titre a" }, { "b", "titre b" }, { "c", "titre c" } }));
    ASSERT_TRUE(std::filesystem::exists(summary())) << "the first listing keeps what it read";
    // Held back for the end of the test, where it must differ from the final listing: that proves
    // the text compared there is not the one from before the changes.
    auto from_summary = call("conv_load_meta_all", "{}").payload;

    ASSERT_TRUE(save("b", "nouveau").ok);
    ASSERT_EQ(call("conv_delete", R"({"convId":"c"})").payload, "null");
    EXPECT_EQ(listed(), (Titles { { "a", "titre a" }, { "b", "nouveau" } }));
    // Two saves of one size, one right after the other, are told apart too.
    ASSERT_TRUE(save("b", "nouvelle").ok);
    // This listing makes the summary describe the file with "nouvelle". "nouvellf" has the same
    // eight bytes of length, so the file's size alone cannot give the next save away.
    EXPECT_EQ(listed()["b"], "nouvelle");
    ASSERT_TRUE(save("b", "nouvellf").ok);
    EXPECT_EQ(listed()["b"], "nouvellf");

    // Without the summary the sidecars give the same records, in the same text.
    auto kept = call("conv_load_meta_all", "{}").payload;
    std::filesystem::remove(summary());
    EXPECT_EQ(call("conv_load_meta_all", "{}").payload, kept);
    EXPECT_NE(kept, from_summary);
}

TEST_F(ListingSummary, ACrashBetweenTheDocumentAndItsRecordsIsHealed)
{
    ASSERT_TRUE(save("x", "avant").ok);
    EXPECT_EQ(listed()["x"], "avant");
    // The document was renamed into place, then the process died: no sidecar, a summary that
    // still describes the old file.
    ts::write_text(folder / "conv__x.json.tmp-new", R"({"convId":"x","title":"après le crash","messages":[]})");
    // With the sidecar gone and the document replaced behind the commands' back, the new title can
    // be learnt only from the document itself.
    std::filesystem::remove(folder / ".meta__x.json");
    std::filesystem::rename(folder / "conv__x.json.tmp-new", folder / "conv__x.json");
    EXPECT_EQ(listed()["x"], "après le crash");
    EXPECT_TRUE(std::filesystem::exists(folder / ".meta__x.json")) << "the sidecar is made again";
    // And the summary now answers for it without reading the document.
    ts::write_text(folder / ".meta__x.json", "garbage");
    // Garbage cannot yield this title, so a right answer shows that the broken sidecar was not
    // needed.
    EXPECT_EQ(listed()["x"], "après le crash");
}

TEST_F(ListingSummary, FilesWrittenByAnotherInstanceAreMet)
{
    ASSERT_TRUE(save("mine", "à moi").ok);
    EXPECT_EQ(listed().size(), 1u);
    // Another instance on the same folder: its own process, its own saves.
    wait_for_indexer_idle();
    // `fork` copies only the calling thread. A lock held by the indexer at that moment would stay
    // locked for good in the child, hence the wait just before.
    pid_t child = ::fork();
    if (child == 0) {
        auto record = [](char const* id, char const* title) {
            json::Object meta;
            meta["convId"] = id;
            meta["title"] = title;
            return json::Value(std::move(meta));
        };
        // The child calls `conv_save` directly and leaves by `_exit`, which skips the fixture's
        // teardown and gtest's own exit work; those belong to the parent. Its exit code is the
        // only report: 0 when both saves succeeded.
        auto other = conv_save(folder, "theirs", R"({"convId":"theirs","title":"à eux","messages":[]})", record("theirs", "à eux"));
        auto again = conv_save(folder, "mine", R"({"convId":"mine","title":"repris","messages":[]})", record("mine", "repris"));
        ::_exit(other && again ? 0 : 1);
    }
    int status = 0;
    // The wait also gives the order the test needs: both of the child's saves are finished before
    // the parent lists again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // "mine" was already listed by this process under its old title, so "repris" shows that a
    // known entry is checked against the file and not just that new files are found.
    EXPECT_EQ(listed(), (Titles { { "mine", "repris" }, { "theirs", "à eux" } }));
}

TEST_F(ListingSummary, ATornOrForeignSummaryOnlyCostsItsEntries)
{
    for (auto id : { "a", "b" })
        ASSERT_TRUE(save(id, std::string("titre ") + id).ok);
    (void)listed();
    // Taken after a listing, so it holds one whole line for each of the two conversations.
    auto text = ts::read_text(summary());
    ASSERT_EQ(summary_lines(), 2u);
    // A last line cut short, as a full disk leaves it.
    ts::write_text(summary(), text.substr(0, text.size() - 10));
    EXPECT_EQ(listed(), (Titles { { "a", "titre a" }, { "b", "titre b" } }));
    EXPECT_EQ(summary_lines(), 2u) << "written whole again";
    // The final newline was among the ten bytes cut off, so its return shows that the last line
    // was made whole too.
    EXPECT_EQ(ts::read_text(summary()).back(), '\n');
    // Three kinds of useless line: text that is not JSON, an object that names a real document but
    // has no record, and JSON that is not an object. None may hide a title or make the listing
    // fail.
    ts::write_text(summary(), "not json\n{\"file\":\"conv__a.json\"}\n[1]\n");
    EXPECT_EQ(listed(), (Titles { { "a", "titre a" }, { "b", "titre b" } }));
}

TEST_F(ListingSummary, GoneConversationsLeaveTheSummaryWhenItIsWrittenAnew)
{
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(save("c" + std::to_string(i), "t").ok);
    EXPECT_EQ(listed().size(), 100u);
    EXPECT_EQ(summary_lines(), 100u);
    // Deletes c10 to c99 and so leaves ten conversations, c0 to c9.
    for (int i = 10; i < 100; ++i)
        ASSERT_TRUE(call("conv_delete", R"({"convId":"c)" + std::to_string(i) + "\"}").ok);
    ASSERT_TRUE(save("c0", "changé").ok);
    auto left = listed();
    EXPECT_EQ(left.size(), 10u);
    EXPECT_EQ(left["c0"], "changé");
    // Ten lines mean that the 90 deleted conversations are gone and that c0 has one line, not its
    // old one and its new one.
    EXPECT_EQ(summary_lines(), 10u);
}

TEST_F(ListingSummary, WithoutTheCacheNothingIsReadOrWrittenBesideTheDocuments)
{
    ASSERT_TRUE(save("a", "titre").ok);
    EXPECT_EQ(listed(false), (Titles { { "a", "titre" } }));
    // Must be checked before the next call, since a listing with the cache creates the file.
    EXPECT_FALSE(std::filesystem::exists(summary()));
    EXPECT_EQ(call("conv_load_meta_all", "{}").payload.find("\"title\":\"titre\"") != std::string::npos, true);
    EXPECT_TRUE(std::filesystem::exists(summary()));
}
