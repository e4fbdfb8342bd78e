/*
 * Checks the session store by saving, loading and removing documents and then looking at the files
 * themselves. Each conversation has one JSON file in the data folder, and a save can also leave a
 * copy under the home. An index file in the same data folder answers which conversations belong to
 * a group. Stores built in one test work on the same folders, so one can see what another wrote
 * through the disk. The fake clock supplies the time that ends the name of a file set aside.
 */
#include <session_state/doc_format.hpp>
#include <session_state/store.hpp>

#include "fake_clock.hpp"
#include "temp_home.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unordered_set>

using namespace zv::session_state;
using zv::session_state::testing::FakeClock;
using zv::session_state::testing::TempDir;
using zv::session_state::testing::slurp;
namespace fs = std::filesystem;

namespace {

// Creates the folders itself, so a test can plant a file before the store has written anything.
void put(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct StoreFixture : ::testing::Test {
    TempDir temp;
    FakeClock fake;
    fs::path data() const { return temp.path / "data"; }
    fs::path home() const { return temp.path / "home"; }
    // The lambda owns its copy of the home path and so does not depend on a local that is gone
    // after the return.
    SessionStateStore store() const
    {
        auto home_path = home();
        return SessionStateStore({ data(), [home_path]() -> zv::Result<fs::path> { return home_path; } }, fake.clock());
    }
    fs::path dir() const { return data() / "session_state"; }
};

TEST(StoreNames, keys_and_copy_names)
{
    EXPECT_EQ(session_state_key("conv-1_A"), "conv-1_A");
    // Each character outside the allowed set becomes one underscore, even `é` with its two bytes
    // in UTF-8, and a suffix after the dot marks a changed id. The legacy key has no suffix and is
    // cut at 64 characters.
    EXPECT_TRUE(session_state_key("abc/déf").starts_with("abc_d_f."));
    EXPECT_EQ(legacy_session_state_key("abc/déf"), "abc_d_f");
    EXPECT_EQ(legacy_session_state_key(std::string(100, 'a')), std::string(64, 'a'));
    EXPECT_EQ(session_state_key("../x").find('/'), std::string::npos);
    // Dashes are dropped and the first eight characters kept. Four characters are too few for a
    // name.
    EXPECT_EQ(ke_fix_copy_name("ab12-cd34-ef"), "ab12cd34");
    EXPECT_EQ(ke_fix_copy_name("ABcd"), std::nullopt);
}

TEST_F(StoreFixture, paths_of_conversations)
{
    auto s = store();
    // A missing id and an empty one share the same file.
    EXPECT_EQ(*s.session_state_file_path(std::nullopt), dir() / "session_state.json");
    EXPECT_EQ(*s.session_state_file_path(""), dir() / "session_state.json");
    EXPECT_EQ(*s.session_state_file_path("a-b"), dir() / "session_state__a-b.json");
    EXPECT_EQ(*s.session_state_file_path("a b"), dir() / ("session_state__" + session_state_key("a b") + ".json"));
    // Without a data folder, the path and the save pass the error on with a prefix, while a load
    // just finds nothing.
    SessionStateStore nowhere({ zv::make_error("no folder"), {} }, fake.clock());
    EXPECT_EQ(nowhere.session_state_file_path("x").error().message, "app_data_dir: no folder");
    EXPECT_EQ(
        nowhere.save_session_state(nowhere.new_session_state_doc("x"), "x").error().message, "app_data_dir: no folder");
    EXPECT_FALSE(nowhere.load_session_state("x"));
}

TEST_F(StoreFixture, save_writes_the_stored_form_and_the_repair_copy)
{
    auto s = store();
    auto doc = s.new_session_state_doc("c1");
    doc.id8 = "ab12-cd34-ef";
    ASSERT_TRUE(s.save_session_state(doc, "c1"));
    std::string const text = slurp(dir() / "session_state__c1.json");
    EXPECT_EQ(text, write_session_state_doc(doc));
    EXPECT_EQ(slurp(home() / ".kelvra" / "ke-fix-sessions" / "ab12cd34.json"), text);
    // A file is written under a `.tmp` name and then renamed, so a finished save leaves no such
    // name behind.
    EXPECT_FALSE(fs::exists(dir() / "session_state__c1.json.tmp"));
    EXPECT_EQ(s.load_session_state("c1"), doc);

    // This `id8` is too short for a copy name. The save still succeeds, and the folder keeps the
    // single copy from before.
    doc.id8 = "abcd";
    ASSERT_TRUE(s.save_session_state(doc, "c2"));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(home() / ".kelvra" / "ke-fix-sessions"), fs::directory_iterator()), 1);
}

TEST_F(StoreFixture, unreadable_files_read_as_none_and_are_kept_aside_when_overwritten)
{
    auto s = store();
    // In turn: wrong top-level types, no version, a version above the 12 in use, text cut short
    // and an empty file.
    for (std::string text : { "[]", "\"x\"", "{}", R"({"schema_version":13})", "{\"schema_version\":12,", "" }) {
        put(dir() / "session_state__bad.json", text);
        EXPECT_FALSE(s.load_session_state("bad")) << text;
    }
    put(dir() / "session_state__bad.json", "not json");
    ASSERT_TRUE(s.save_session_state(s.new_session_state_doc("bad"), "bad"));
    // The suffix is the clock's present value, so the name has to be built before the clock moves
    // on.
    auto aside = dir() / ("session_state__bad.json.unreadable-" + std::to_string(*fake.now));
    EXPECT_EQ(slurp(aside), "not json");
    EXPECT_TRUE(s.load_session_state("bad"));
    // A readable file is replaced in place, with nothing set aside.
    fake.advance(1);
    ASSERT_TRUE(s.save_session_state(s.new_session_state_doc("bad"), "bad"));
    // The document and the one file set aside earlier. Since the clock has moved, a second one
    // would get its own name and make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 2);
}

TEST_F(StoreFixture, old_version_stays_unchanged_on_disk_until_the_next_save)
{
    auto s = store();
    // `phase` is a number here and becomes the string "3" on loading. The document has no place
    // for `unknown`, so the next save drops it.
    std::string const v11
        = R"({"schema_version":11,"conv_id":"c","created_at":"a","updated_at":"b","phase":3,"unknown":1})";
    put(dir() / "session_state__c.json", v11);
    auto doc = s.load_session_state("c");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->phase, "3");
    EXPECT_EQ(slurp(dir() / "session_state__c.json"), v11);
    ASSERT_TRUE(s.save_session_state(*doc, "c"));
    EXPECT_EQ(slurp(dir() / "session_state__c.json").find("unknown"), std::string::npos);
}

TEST_F(StoreFixture, remove_and_scan)
{
    auto s = store();
    // Removing what is not there counts as success.
    EXPECT_TRUE(s.remove_session_state("missing"));
    ASSERT_TRUE(s.save_session_state(s.new_session_state_doc("a"), "a"));
    ASSERT_TRUE(s.save_session_state(s.new_session_state_doc("b"), "b"));
    // One file has the right extension but no document, the other a valid document under the wrong
    // extension; the scan counts neither.
    put(dir() / "junk.json", "junk");
    put(dir() / "other.txt", slurp(dir() / "session_state__a.json"));
    EXPECT_EQ(s.load_all_session_states().size(), 2u);
    ASSERT_TRUE(s.remove_session_state("a"));
    EXPECT_EQ(s.load_all_session_states().size(), 1u);
}

TEST_F(StoreFixture, failed_group_write_restores_what_it_wrote)
{
    auto s = store();
    auto old_a = s.new_session_state_doc("a");
    old_a.sujet = "old";
    ASSERT_TRUE(s.save_session_state(old_a, "a"));
    auto new_a = old_a;
    new_a.sujet = "new";
    auto new_b = s.new_session_state_doc("b");
    auto new_c = s.new_session_state_doc("c");
    // A folder where c's file belongs makes the third write fail at the rename.
    fs::create_directories(dir() / "session_state__c.json" / "x");
    // Each entry holds the new document, the one it replaces and the id. Undoing a write puts the
    // earlier document back, as for `a`, or deletes the file when there was none, as for `b`.
    std::vector<SessionStateWrite> writes { { new_a, old_a, "a" }, { new_b, std::nullopt, "b" },
        { new_c, std::nullopt, "c" } };
    auto result = s.save_session_states(writes);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("rename " + (dir() / "session_state__c.json").string() + ": "));
    EXPECT_TRUE(result.error().message.ends_with(" (rollback appliqué)")) << result.error().message;
    EXPECT_EQ(s.load_session_state("a")->sujet, "old");
    EXPECT_FALSE(fs::exists(dir() / "session_state__b.json"));
    // With nothing to restore, the answer is the same as after a complete rollback.
    EXPECT_EQ(s.restore_session_states({}), "rollback appliqué");
}

} // namespace

namespace {

std::set<std::string> sorted(std::unordered_set<std::string> const& ids) { return { ids.begin(), ids.end() }; }

// Documents without an id appear as "-", and repeated ids collapse into one.
std::set<std::string> ids_of(std::vector<SessionStateDoc> const& docs)
{
    std::set<std::string> out;
    for (auto const& doc : docs)
        out.insert(doc.conv_id.value_or("-"));
    return out;
}

// Counts line ends, so a torn last line without one is not counted.
size_t lines_of(std::string const& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

} // namespace

TEST_F(StoreFixture, the_group_index_keeps_each_change_as_a_line_and_reads_its_lines_back)
{
    auto s = store();
    // A failed assertion leaves only this lambda, not the test.
    auto save = [&](std::string const& id, std::optional<std::string> group) {
        auto doc = s.new_session_state_doc(id);
        doc.convgroup_id = std::move(group);
        ASSERT_TRUE(s.save_session_state(doc, id));
    };
    save("A", "G");
    save("B", "G");
    save("C", std::nullopt);
    EXPECT_EQ(ids_of(s.load_group("G").group_docs), (std::set<std::string> { "A", "B" }));
    fs::path const index = dir() / ".convgroup_index";
    std::string const whole = slurp(index);
    EXPECT_EQ(lines_of(whole), 1u);

    // C joins the group and B goes: two lines after the whole index, which stays as it was.
    save("C", "G");
    ASSERT_TRUE(s.remove_session_state("B"));
    EXPECT_EQ(ids_of(s.load_group("G").group_docs), (std::set<std::string> { "A", "C" }));
    std::string const grown = slurp(index);
    EXPECT_TRUE(grown.starts_with(whole));
    EXPECT_EQ(lines_of(grown), 3u);
    // A new store has nothing in memory, so this answer has to come from the disk.
    auto fresh = store().load_group("G");
    EXPECT_EQ(ids_of(fresh.group_docs), (std::set<std::string> { "A", "C" }));
    EXPECT_EQ(sorted(fresh.conv_ids_with_document), (std::set<std::string> { "A", "C" }));

    // A line naming a file's current version is taken without reading the file again.
    struct stat info { };
    // The stamp must equal the file's device, inode, size and change time in nanoseconds; 5 s and
    // 7 ns would be 5000000007. The line gives the id as Z while the file says C, so seeing Z
    // proves the file was not read. It also shows that a later line replaces an earlier one for
    // the same name.
    ASSERT_EQ(::stat((dir() / "session_state__C.json").c_str(), &info), 0);
    std::ofstream(index, std::ios::app) << fmt::format(
        R"({{"name":"session_state__C.json","stamp":[{},{},{},{}],"conv_id":"Z","convgroup_id":"G"}})"
        "\n",
        info.st_dev, info.st_ino, info.st_size, info.st_ctim.tv_sec * 1'000'000'000 + info.st_ctim.tv_nsec);
    EXPECT_EQ(sorted(store().load_group("G").conv_ids_with_document), (std::set<std::string> { "A", "Z" }));

    // A torn last line ends what is read; the next change writes the index whole again.
    std::ofstream(index, std::ios::app) << R"({"name":"session_state__A.json","sta)";
    auto after_kill = store();
    // Saved through `s` but looked up through `after_kill`, which must therefore notice a file
    // that another store wrote.
    save("D", "G");
    // These ids come from the documents themselves, so C appears under its own id whatever an
    // index line calls it.
    EXPECT_EQ(ids_of(after_kill.load_group("G").group_docs), (std::set<std::string> { "A", "C", "D" }));
    std::string const rewritten = slurp(index);
    EXPECT_EQ(lines_of(rewritten), 1u);
    EXPECT_TRUE(rewritten.ends_with("}\n"));
    EXPECT_NE(rewritten.find("session_state__D.json"), std::string::npos);
}
