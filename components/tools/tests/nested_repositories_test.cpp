// The index reader that finds a project's submodules after every confined command, held to what
// git itself lists, in every index version git writes.
#include "shell_test_support.hpp"

#include <tools/shell/nested_repositories.hpp>
#include <tools/shell/process.hpp>

#include <sstream>

using namespace zv::tools;
using namespace zv::tools::testing;

namespace {

std::string git_output(std::filesystem::path const& repo, std::string const& args)
{
    std::string out;
    if (FILE* pipe = ::popen(("git -C '" + repo.string() + "' " + args + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
            out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

// The gitlinks as `git ls-files --stage` lists them.
std::vector<std::pair<std::string, std::string>> listed(std::filesystem::path const& repo)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(git_output(repo, "ls-files --stage"));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("160000 "))
            out.emplace_back(line.substr(line.find('\t') + 1), line.substr(7, line.find(' ', 7) - 7));
    return out;
}

std::vector<std::pair<std::string, std::string>> read(std::filesystem::path const& repo, size_t hash_bytes)
{
    std::vector<std::pair<std::string, std::string>> out;
    auto links = read_index_gitlinks(repo / ".git/index", hash_bytes);
    EXPECT_TRUE(links) << links.error().message;
    for (auto const& link : links.value_or(std::vector<Gitlink> {}))
        out.emplace_back(link.path, link.object);
    return out;
}

class IndexGitlinks : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        write_text(m_home / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
    }
    // A repository of plain files around three gitlinks, one deep and one with a long name.
    std::filesystem::path make(std::string const& init_options)
    {
        auto repo = m_root / ("repo" + std::to_string(++m_made));
        std::filesystem::create_directories(repo);
        std::string setup = "git init -q " + init_options + " && for i in $(seq 1 40); do mkdir -p d$i && echo $i > d$i/f$i; "
                            "done && git add -A && c=$(git commit-tree $(git write-tree) -m x) && git update-index --add "
                            "--cacheinfo 160000,$c,a-sub --cacheinfo 160000,$c,d7/deep/sub --cacheinfo 160000,$c,"
            + std::string(120, 'n') + "/sub";
        EXPECT_EQ(std::system(("cd '" + repo.string() + "' && " + setup + " >/dev/null 2>&1").c_str()), 0);
        return repo;
    }
    int m_made { 0 };
};

TEST_F(IndexGitlinks, EveryIndexVersionReadsAsGitListsIt)
{
    auto repo = make("");
    for (char const* version : { "2", "3", "4" }) {
        SCOPED_TRACE(std::string("index version ") + version);
        // Version 3 holds extended flags: an intent-to-add entry gives one.
        if (std::string(version) == "3")
            ASSERT_EQ(std::system(("cd '" + repo.string() + "' && echo n > later && git add -N later").c_str()), 0);
        ASSERT_EQ(std::system(("git -C '" + repo.string() + "' update-index --index-version " + version).c_str()), 0);
        auto ours = read(repo, 20);
        EXPECT_EQ(ours.size(), 3u);
        EXPECT_EQ(ours, listed(repo));
    }
}

TEST_F(IndexGitlinks, ASha256RepositoryReadsAsGitListsIt)
{
    auto repo = make("--object-format=sha256");
    if (git_output(repo, "rev-parse --show-object-format").find("sha256") == std::string::npos)
        GTEST_SKIP() << "this git makes no SHA-256 repository";
    auto ours = read(repo, 32);
    EXPECT_EQ(ours.size(), 3u);
    EXPECT_EQ(ours, listed(repo));
}

// A split index keeps its entries in a shared file: the reader says so, and the watch finds the
// gitlinks through git instead. A truncated index is refused rather than read short.
TEST_F(IndexGitlinks, ASplitIndexIsLeftToGitAndATruncatedOneRefused)
{
    auto repo = make("");
    ASSERT_EQ(std::system(("cd '" + repo.string() + "' && git update-index --split-index && git init -q a-sub").c_str()), 0);
    EXPECT_FALSE(read_index_gitlinks(repo / ".git/index"));
    auto watched = NestedRepositories::watch({ repo });
    auto const& found = watched.repositories();
    EXPECT_NE(std::find(found.begin(), found.end(), repo / "a-sub/.git"), found.end());

    ASSERT_EQ(std::system(("git -C '" + repo.string() + "' update-index --no-split-index").c_str()), 0);
    auto plain = read_text(repo / ".git/index");
    write_text(repo / ".git/index", plain.substr(0, plain.size() / 2));
    EXPECT_FALSE(read_index_gitlinks(repo / ".git/index"));
}

} // namespace
