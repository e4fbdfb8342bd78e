#include "files_temp_dirs.hpp"

#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>

#include <gtest/gtest.h>
#include <set>
#include <sys/time.h>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;

namespace {

void set_mtime(fs::path const& p, long seconds)
{
    struct timeval tv[2] = { { seconds, 0 }, { seconds, 0 } };
    ::lutimes(p.c_str(), tv);
}

std::vector<std::string> paths_of(std::vector<FileListEntry> const& entries)
{
    std::vector<std::string> out;
    for (auto const& e : entries)
        out.push_back(e.path);
    return out;
}

std::set<std::string> listed(ListFilesArgs args)
{
    auto r = list_matching_files(args);
    EXPECT_TRUE(r) << r.error();
    auto v = paths_of(r.value_or(FileListing {}).entries);
    return { v.begin(), v.end() };
}

} // namespace

class Listing : public ::testing::Test {
protected:
    TempDirs t;
    fs::path p = t.project();
    ListFilesArgs args() { return { p.string() }; }
};

TEST_F(Listing, NewestFirstStableAndLimited)
{
    write_file(p / "old.txt", "");
    write_file(p / "new.txt", "");
    write_file(p / "same1.txt", "");
    write_file(p / "same2.txt", "");
    set_mtime(p / "old.txt", 1000);
    set_mtime(p / "new.txt", 3000);
    set_mtime(p / "same1.txt", 2000);
    set_mtime(p / "same2.txt", 2000);
    auto all = list_matching_files(args());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->entries.size(), 4u);
    EXPECT_EQ(all->entries[0].path, "new.txt");
    EXPECT_EQ(all->entries[0].mtime, 3000u);
    EXPECT_EQ(all->entries[3].path, "old.txt");
    auto a = args();
    a.limit = 0;
    EXPECT_TRUE(list_matching_files(a)->entries.empty());
    a.limit = 2;
    EXPECT_EQ(paths_of(list_matching_files(a)->entries).front(), "new.txt");
    EXPECT_EQ(list_matching_files(a)->entries.size(), 2u);
}

TEST_F(Listing, TiesKeepTheWalkOrderWhicheverThreadSawThem)
{
    // The search by name keeps its hits in walk order: equal times must list in that order.
    for (int i = 0; i < 1300; ++i) {
        auto file = p / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i));
        write_file(file, "");
        set_mtime(file, 5000);
    }
    auto a = args();
    a.limit = 50;
    auto listed = list_matching_files(a);
    SearchFilesArgs by_name;
    by_name.project_path = p.string();
    auto walked = grep_files(by_name);
    ASSERT_TRUE(listed && walked);
    ASSERT_EQ(listed->entries.size(), 50u);
    ASSERT_EQ(walked->hits.size(), 50u);
    for (size_t i = 0; i < 50; ++i)
        EXPECT_EQ(listed->entries[i].path, walked->hits[i].path) << i;
}

TEST_F(Listing, DefaultAndCappedLimits)
{
    for (int i = 0; i < 620; ++i)
        write_file(p / ("f" + std::to_string(i)), "");
    EXPECT_EQ(list_matching_files(args())->entries.size(), 100u);
    auto a = args();
    a.limit = 1000;
    EXPECT_EQ(list_matching_files(a)->entries.size(), 500u);
}

// Only a listing that left entries out says so: one exactly as long as its limit is whole.
TEST_F(Listing, TruncatedOnlyWhenMoreEntriesMatched)
{
    for (int i = 0; i < 5; ++i)
        write_file(p / ("f" + std::to_string(i) + ".txt"), "");
    write_file(p / "other.md", "");
    struct Case {
        std::optional<std::string> pattern;
        std::optional<uint64_t> limit;
        size_t listed;
        bool truncated;
    };
    for (auto const& c : std::vector<Case> {
             { "*.txt", 5, 5, false },
             { "*.txt", 4, 4, true },
             { "*.txt", 6, 5, false },
             { std::nullopt, 6, 6, false },
             { std::nullopt, 5, 5, true },
             { std::nullopt, std::nullopt, 6, false },
             { "*.txt", 0, 0, true },
         }) {
        auto a = args();
        a.pattern = c.pattern;
        a.limit = c.limit;
        auto r = list_matching_files(a);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->entries.size(), c.listed) << c.pattern.value_or("(none)") << " " << c.limit.value_or(999);
        EXPECT_EQ(r->truncated, c.truncated) << c.pattern.value_or("(none)") << " " << c.limit.value_or(999);
    }
    // The default cap of 100 and the cap of 500 are cuts like any other.
    for (int i = 5; i < 501; ++i)
        write_file(p / ("f" + std::to_string(i) + ".txt"), "");
    auto a = args();
    EXPECT_TRUE(list_matching_files(a)->truncated);
    a.pattern = "*.txt";
    a.limit = 1000;
    auto capped = list_matching_files(a);
    EXPECT_EQ(capped->entries.size(), 500u);
    EXPECT_TRUE(capped->truncated);
}

TEST_F(Listing, SkipSetHiddenAndIgnoreRules)
{
    write_file(p / "keep.rs", "");
    write_file(p / "sub" / "dist", "");
    write_file(p / "build" / "out.o", "");
    write_file(p / "Build" / "kept.o", "");
    write_file(p / ".env", "");
    write_file(p / ".github" / "ci.yml", "");
    write_file(p / "node_modules" / "x.js", "");
    write_file(p / "logs" / "a.log", "");
    write_file(p / "gen" / "a.rs", "");
    write_file(p / "gen" / "keep.rs", "");
    write_file(p / ".gitignore", "*.log\n/gen/*\n!/gen/keep.rs\n");
    EXPECT_EQ(listed(args()), (std::set<std::string> { "keep.rs", "Build/kept.o", "gen/keep.rs" }));
}

TEST_F(Listing, IgnoreFilesAboveTheStartAndGlobalExcludes)
{
    write_file(t.root() / ".gitignore", "secret_*\n");
    write_file(t.home() / ".config" / "git" / "ignore", "*.tmp\n");
    write_file(p / "secret_plan.md", "");
    write_file(p / "notes.tmp", "");
    write_file(p / "sub" / ".ignore", "local.txt\n");
    write_file(p / "sub" / "local.txt", "");
    write_file(p / "plan.md", "");
    EXPECT_EQ(listed(args()), (std::set<std::string> { "plan.md" }));
}

TEST_F(Listing, LinksInsideListedAsFilesLinksOutsideDropped)
{
    write_file(p / "real" / "a.txt", "");
    write_file(t.root() / "outside" / "b.txt", "");
    fs::create_symlink(p / "real" / "a.txt", p / "to_file");
    fs::create_directory_symlink(p / "real", p / "to_dir");
    fs::create_directory_symlink(t.root() / "outside", p / "escape");
    fs::create_symlink(p / "gone", p / "broken");
    auto a = args();
    a.include_dirs = false;
    auto r = list_matching_files(a);
    ASSERT_TRUE(r);
    std::map<std::string, bool> seen;
    for (auto const& e : r->entries)
        seen[e.path] = e.is_dir;
    EXPECT_EQ(
        seen, (std::map<std::string, bool> { { "real/a.txt", false }, { "to_file", false }, { "to_dir", false } }));
    a.include_dirs = true;
    EXPECT_EQ(listed(a), (std::set<std::string> { "real", "real/a.txt", "to_file", "to_dir" }));
}

TEST_F(Listing, PatternsAndTheirRefusals)
{
    write_file(p / "README.md", "");
    write_file(p / "docs" / "guide.md", "");
    write_file(p / "src" / "a.ts", "");
    write_file(p / "src" / "sub" / "b.ts", "");
    auto a = args();
    a.pattern = "*.md";
    EXPECT_EQ(listed(a), (std::set<std::string> { "README.md", "docs/guide.md" }));
    a.pattern = "README.md";
    EXPECT_EQ(listed(a), (std::set<std::string> { "README.md" }));
    // Path globs: "*" stays within a name, "**" spans folders, brace sets and classes are read.
    a.pattern = "src/*.ts";
    EXPECT_EQ(listed(a), (std::set<std::string> { "src/a.ts" }));
    a.pattern = "src/**/*.ts";
    EXPECT_EQ(listed(a), (std::set<std::string> { "src/a.ts", "src/sub/b.ts" }));
    a.pattern = "**/[a-b].{ts,md}";
    EXPECT_EQ(listed(a), (std::set<std::string> { "src/a.ts", "src/sub/b.ts" }));
    a.pattern = "{docs,src}/*";
    EXPECT_EQ(listed(a), (std::set<std::string> { "docs/guide.md", "src/a.ts" }));
    a.pattern = "";
    EXPECT_TRUE(listed(a).empty());
    a.pattern = "/src/**";
    EXPECT_EQ(list_matching_files(a).error(),
        "pattern absolu refusé : list_files est confiné au projet ouvert ; "
        "utiliser le paramètre `path` pour choisir un sous-dossier du projet");
    a.pattern = "src/**x";
    EXPECT_TRUE(list_matching_files(a).error().starts_with("glob invalide : Pattern syntax error near position "));
}

TEST_F(Listing, StartInsideSkippedFolderStillLists)
{
    write_file(p / "node_modules" / "pkg" / "index.js", "");
    ListFilesArgs a { (p / "node_modules" / "pkg").string() };
    EXPECT_EQ(listed(a), (std::set<std::string> { "index.js" }));
}

TEST_F(Listing, ProjectPathMustBeAFolder)
{
    write_file(p / "f.txt", "");
    EXPECT_EQ(
        list_matching_files({ (p / "f.txt").string() }).error(), "project_path invalide : " + (p / "f.txt").string()
            + " (un fichier : la liste part d'un dossier ; search_files accepte un seul fichier en project_path)");
    EXPECT_EQ(list_entries_to_json({ { "a/b", 5, true } }), "[{\"path\":\"a/b\",\"mtime\":5,\"is_dir\":true}]");
    EXPECT_EQ(list_entries_to_json({}), "[]");
    // A cut listing marks its last entry; the other fields stay in their order.
    EXPECT_EQ(list_entries_to_json({ { "a", 1, false }, { "b", 2, false } }, true),
        "[{\"path\":\"a\",\"mtime\":1,\"is_dir\":false},{\"path\":\"b\",\"mtime\":2,\"is_dir\":false,\"truncated\":"
        "true}]");
    EXPECT_EQ(list_entries_to_json({ { "a", 1, false } }, false), "[{\"path\":\"a\",\"mtime\":1,\"is_dir\":false}]");
    EXPECT_EQ(list_entries_to_json({}, true), "[]");
}

// What a confined command cannot read, the file tools neither list nor show: secret folders
// (even with include_dirs, even with the home as the root) and a secret reached through a hard
// link under a harmless name. The same text in an ordinary file is found.
TEST_F(Listing, SecretsStayOutOfListingsAndSearches)
{
    auto home = t.home();
    write_file(home / ".ssh" / "id_rsa", "PRIVATE KEY\n");
    write_file(home / ".config" / "gcloud" / "token.db", "PRIVATE KEY\n");
    write_file(home / "notes.md", "PRIVATE KEY is in ~/.ssh\n");
    fs::create_hard_link(home / ".ssh" / "id_rsa", p / "innocent.txt");
    write_file(p / "copy.txt", "PRIVATE KEY\n");

    write_file(home / "keychains" / "login.db", "");
    for (auto pattern : { "**/*", ".ssh/*", ".config/**" }) {
        ListFilesArgs at_home { home.string() };
        at_home.include_dirs = true;
        at_home.pattern = pattern;
        auto names = listed(at_home);
        if (std::string(pattern) == "**/*") {
            EXPECT_TRUE(names.contains("notes.md"));
        }
        for (auto const& n : names)
            EXPECT_FALSE(n.starts_with(".ssh") || n.starts_with(".config/gcloud") || n.starts_with("keychains")) << n;
    }

    struct Case {
        std::string root;
        std::optional<std::string> pattern;
        std::set<std::string> found;
    };
    std::vector<Case> const cases {
        { p.string(), "PRIVATE", { "copy.txt" } },
        { home.string(), "PRIVATE", { "notes.md" } },
        { home.string(), std::nullopt, { "notes.md" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.root + " " + c.pattern.value_or("(no pattern)"));
        SearchFilesArgs a;
        a.project_path = c.root;
        a.pattern = c.pattern;
        auto r = grep_files(a);
        ASSERT_TRUE(r) << r.error();
        std::set<std::string> found;
        for (auto const& h : r->hits)
            if (h.line != 0 || !c.pattern) // a pattern's notes have no line
                found.insert(h.path);
        for (auto const& f : c.found)
            EXPECT_TRUE(found.contains(f)) << f;
        for (auto const& f : found)
            EXPECT_TRUE(c.found.contains(f) || !c.pattern) << f;
        for (auto const& f : found)
            EXPECT_FALSE(f.starts_with(".ssh") || f.starts_with(".config/gcloud") || f == "innocent.txt") << f;
    }
}

// The listing leaves out the files of the secret table by their names, as the scoped read
// refuses them; the ordinary files beside them are still listed.
TEST_F(Listing, SecretTableFilesAreLeftOutAndTheirNeighboursListed)
{
    auto home = t.home();
    for (auto name : { "desktop_api_key", "mistral_api_key", "secrets.env", "park-events.jsonl", "settings.json" })
        write_file(home / ".kelvra" / name, "x");
    write_file(home / ".netrc", "machine x");
    write_file(home / "Desktop_API_KEY", "x");
    write_file(home / "readme.txt", "x");
    ListFilesArgs kelvra { (home / ".kelvra").string() };
    EXPECT_EQ(listed(kelvra), (std::set<std::string> { "settings.json" }));
    ListFilesArgs at_home { home.string() };
    auto names = listed(at_home);
    EXPECT_TRUE(names.contains("readme.txt"));
    for (auto secret : { ".netrc", "Desktop_API_KEY", ".kelvra/desktop_api_key", ".kelvra/secrets.env" })
        EXPECT_FALSE(names.contains(secret)) << secret;
}
