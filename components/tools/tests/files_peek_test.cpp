/*
 * Tests the project summary at two levels. parse_index_section gets Markdown held in a string,
 * while build_project_peek gets real folders holding an index, memory files and sometimes a git
 * repository. Git state is prepared by running the git program through the shell, and results are
 * compared as fields or as serialized JSON.
 */
#include "files_temp_dirs.hpp"

#include <tools/files/project_peek.hpp>
#include <timing/native_spans.hpp>
#include <algorithm>

#include <cstdlib>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;

namespace {

// The identity is passed with -c, so commits work on a machine without git settings. Arguments
// reach the shell unquoted and callers must quote them; the repository path must hold no single
// quote.
void git(fs::path const& repo, std::string const& args)
{
    auto cmd = "cd '" + repo.string() + "' && git -c user.name=T -c user.email=t@e " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << args;
}

} // namespace

TEST(ParseIndexSection, RowsSubjectsAndSectionBounds)
{
    // Three of the "Refs" rows count. Trailing blanks after the heading and a CRLF row end are
    // accepted, and a row without a subject takes its link title. A row with no blank after the
    // first bar and a web link are skipped; the next "## " heading closes the section.
    std::string index = "# Index\n"
                        "## Refs  \n"
                        "| [Guide](doc/guide.md) | Premiers pas |\n"
                        "| [Bare](doc/bare.md) |\n"
                        "|[NoBlank](doc/x.md) | skipped |\n"
                        "| [Web](https://x.y/doc) | not a doc link |\n"
                        "### Sub heading keeps the section open\n"
                        "| [Deep](doc/deep.md) | Deep |\r\n"
                        "## Recent logs\n";
    for (int i = 1; i <= 7; ++i)
        index
            += "| [Log" + std::to_string(i) + "](doc/log" + std::to_string(i) + ".md) | s" + std::to_string(i) + " |\n";
    auto refs = parse_index_section(index, "## Refs", 100);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].path, "doc/guide.md");
    EXPECT_EQ(refs[0].subject, "Premiers pas");
    EXPECT_EQ(refs[1].subject, "Bare");
    EXPECT_EQ(refs[2].path, "doc/deep.md");
    // Seven rows are present and the limit is 5, so the first five stay, in file order.
    auto logs = parse_index_section(index, "## Recent logs", 5);
    ASSERT_EQ(logs.size(), 5u);
    EXPECT_EQ(logs[4].subject, "s5");
}

class Peek : public ::testing::Test {
protected:
    TempDirs t;
    fs::path p = t.project();
};

TEST_F(Peek, NotARepositoryGivesNullGitAndFillsTheRest)
{
    write_file(p / "doc" / "_INDEX.md", "## Refs\n| [Guide](doc/guide.md) | Premiers pas |\n");
    // A memory file of nothing but whitespace is passed over for the next name; the content of the
    // chosen one is trimmed.
    write_file(p / "AGENTS.md", "  \n\n");
    write_file(p / "CLAUDE.md", "\n  Remember this.  \n");
    auto r = build_project_peek(p.string() + "/");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(serialize_project_peek(*r),
        "{\"memory_file\":{\"path\":\"CLAUDE.md\",\"content\":\"Remember this.\"},\"refs\":[{\"path\":\"doc/guide.md\","
        "\"subject\":\"Premiers pas\"}],\"recent_logs\":[],\"git\":null,\"project_root\":\""
            + p.string() + "/\"}");
}

TEST_F(Peek, RepositoryWithoutCommitsHasNoGitThenCommitsShow)
{
    git(p, "init -q");
    write_file(p / "a.txt", "x");
    // The repository exists, but without a commit the git part stays empty and the call still
    // succeeds.
    auto empty = build_project_peek(p.string());
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->git);
    git(p, "add a.txt");
    git(p, "commit -q -m 'first commit'");
    auto r = build_project_peek(p.string());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->git);
    ASSERT_EQ(r->git->commits.size(), 1u);
    EXPECT_EQ(r->git->commits[0].subject, "first commit");
    EXPECT_TRUE(r->git->status_short.starts_with("## ")) << r->git->status_short;
    // Each git run of the peek is timed as a native span of its subcommand.
    auto spans = zv::timing::snapshot_native_span_aggregates();
    for (auto const* name : { "spawn.git.status", "spawn.git.log" })
        EXPECT_TRUE(std::ranges::any_of(spans, [&](auto const& a) { return a.name == name && a.family == "spawn"; })) << name;
}

TEST_F(Peek, IndexReachedThroughALinkOutOfTheProjectIsNotRead)
{
    write_file(t.root() / "elsewhere" / "_INDEX.md", "## Refs\n| [X](doc/x.md) | leaked |\n");
    // The index path lies in the project by name while its folder leads outside, so it yields no
    // refs; the memory file is still read.
    fs::create_directory_symlink(t.root() / "elsewhere", p / "doc");
    write_file(p / "AGENTS.md", "inside");
    auto r = build_project_peek(p.string());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->refs.empty());
    EXPECT_EQ(r->memory_file->content, "inside");
}

TEST_F(Peek, ProjectPathMustBeAFolder)
{
    write_file(p / "f", "x");
    EXPECT_EQ(build_project_peek((p / "f").string()).error(), "project_path invalide : " + (p / "f").string());
    EXPECT_EQ(
        build_project_peek((p / "missing").string()).error(), "project_path invalide : " + (p / "missing").string());
}
