/*
 * Builds small trees of empty files on disk, lists them with list_project_files and compares the
 * returned relative paths. The tests cover order and kinds, the cap per folder, the total cap,
 * hidden and ignored entries, and a path that is no folder. The cap tests depend on how many files
 * their loops create, so a change of limit means a change of loops.
 */
#include "files_temp_dirs.hpp"

#include <tools/files/project_mentions.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;

namespace {

void touch(fs::path const& p)
{
    fs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "w");
    std::fclose(f);
}

} // namespace

class Mentions : public ::testing::Test {
protected:
    TempDirs t;
    fs::path p = t.project();
};

TEST_F(Mentions, ByteOrderSlashesAndKinds)
{
    touch(p / "src" / "a");
    touch(p / "src-old" / "x");
    touch(p / "src" / "lib" / "x.rs");
    touch(p / "Z.md");
    auto r = list_project_files(p.string());
    ASSERT_TRUE(r);
    std::vector<std::string> paths;
    for (auto const& e : *r)
        paths.push_back(e.path);
    // Order is by byte over the whole path: "Z" comes before "s", and "-" (0x2D) before "/"
    // (0x2F), so "src-old/x" precedes "src/a".
    EXPECT_EQ(paths,
        (std::vector<std::string> { "Z.md", "src", "src-old", "src-old/x", "src/a", "src/lib", "src/lib/x.rs" }));
    EXPECT_EQ(
        serialize_project_file_list({ (*r)[1] }), "[{\"path\":\"src\",\"kind\":\"folder\",\"basename\":\"src\"}]");
}

TEST_F(Mentions, FourHundredFilesPerFolder)
{
    for (int i = 0; i < 1000; ++i)
        touch(p / "big" / fmt::format("f{:04}", i));
    // The cap counts a folder's own files, so this one survives although its parent has already
    // lost 600 of 1000.
    touch(p / "big" / "sub" / "own.txt");
    auto r = list_project_files(p.string());
    ASSERT_TRUE(r);
    size_t big_files = 0;
    bool sub_file = false;
    for (auto const& e : *r) {
        if (e.path.starts_with("big/f"))
            ++big_files;
        sub_file |= e.path == "big/sub/own.txt";
    }
    EXPECT_EQ(big_files, 400u);
    EXPECT_TRUE(sub_file);
    EXPECT_EQ(r->back().path, "big/sub/own.txt");
}

TEST_F(Mentions, TotalCapDropsDeepestFilesFirst)
{
    // 18 folders of 390 files at depth 2 (7,020 files) and two files at depth 3.
    for (int d = 0; d < 18; ++d)
        for (int i = 0; i < 390; ++i)
            touch(p / fmt::format("d{:02}", d) / fmt::format("f{:03}", i));
    // One deep file sorts before the "d" folders and one after, so cutting the tail of the sorted
    // list would wrongly keep "a/b/x.txt".
    touch(p / "a" / "b" / "x.txt");
    touch(p / "z" / "b" / "x.txt");
    auto r = list_project_files(p.string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), k_mention_total);
    bool a_kept = false, z_kept = false;
    for (auto const& e : *r) {
        a_kept |= e.path == "a/b/x.txt";
        z_kept |= e.path == "z/b/x.txt";
    }
    EXPECT_FALSE(a_kept);
    EXPECT_FALSE(z_kept);
}

TEST_F(Mentions, HiddenLinksAndGitRulesOnlyInsideRepositories)
{
    touch(p / ".env");
    touch(p / ".git" / "HEAD");
    touch(p / "keep.txt");
    touch(p / "node_modules" / "x.js");
    touch(p / "gen" / "out.txt");
    write_file(p / ".gitignore", "gen/\n");
    fs::create_symlink(p / "keep.txt", p / "link.txt");
    auto names = [&] {
        std::set<std::string> s;
        auto listed = list_project_files(p.string());
        for (auto const& e : listed.value())
            s.insert(e.path);
        return s;
    };
    EXPECT_EQ(names(), (std::set<std::string> { "keep.txt", "node_modules", "node_modules/x.js" }));
    // Without .git the .gitignore no longer applies and "gen" appears; dot names and the link stay
    // out.
    fs::remove_all(p / ".git");
    EXPECT_EQ(
        names(), (std::set<std::string> { "keep.txt", "node_modules", "node_modules/x.js", "gen", "gen/out.txt" }));
}

TEST_F(Mentions, ProjectPathMustBeAFolder)
{
    touch(p / "f");
    EXPECT_EQ(
        list_project_files((p / "f").string()).error(), "project_path n'est pas un dossier : " + (p / "f").string());
}
