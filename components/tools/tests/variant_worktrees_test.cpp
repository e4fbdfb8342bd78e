#include <tools/shell/variant_worktrees.hpp>

#include "shell_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace zv::tools;
namespace fs = std::filesystem;

namespace {

int sh(std::string const& command) { return std::system(command.c_str()); }

class VariantWorktrees : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("zv-vs-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "home");
        m_repo = m_root / "shop";
        fs::create_directories(m_repo);
        if (char const* home = std::getenv("HOME"))
            m_old_home = home;
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ASSERT_EQ(sh("cd '" + m_repo.string()
                     + "' && git init -q && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m init"),
            0);
    }
    void TearDown() override
    {
        if (m_old_home)
            ::setenv("HOME", m_old_home->c_str(), 1);
        fs::remove_all(m_root);
    }
    fs::path worktrees() const { return m_root / "home" / ".kelvra" / "vs-worktrees"; }
    std::string git(std::string const& args) const
    {
        std::string out;
        auto file = m_root / "out.txt";
        sh("git -C '" + m_repo.string() + "' " + args + " > '" + file.string() + "' 2>&1");
        return zv::tools::testing::read_text(file);
    }

    static inline int s_count = 0;
    fs::path m_root;
    fs::path m_repo;
    std::optional<std::string> m_old_home;
};

} // namespace

TEST(VariantWorktreeNames, SlugRepositoryNameAndArgumentList)
{
    EXPECT_EQ(variant_slug("1a2b3c4d"), "1a2b3c4d");
    EXPECT_EQ(variant_slug("é/ x"), "----x"); // "é" is two bytes, each one replaced
    EXPECT_EQ(variant_slug("A_b-9"), "A_b-9");
    EXPECT_EQ(variant_slug(""), "x");
    EXPECT_EQ(variant_repository_name("/dev/shop"), "shop");
    EXPECT_EQ(variant_repository_name("/dev/shop/"), "shop");
    EXPECT_EQ(variant_repository_name("/"), "repo");
    EXPECT_EQ(variant_repository_name("/dev/\xff"), "repo");
    EXPECT_EQ(git_args_list({ "worktree", "a\"b\\c" }), R"(["worktree", "a\"b\\c"])");
}

TEST_F(VariantWorktrees, CreatesBothWorktreesThenReusesThem)
{
    auto made = vs_create_worktrees(m_repo.string(), "1a2b3c4d");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->a.dir, (worktrees() / "shop-a-1a2b3c4d").string());
    EXPECT_EQ(made->b.dir, (worktrees() / "shop-b-1a2b3c4d").string());
    EXPECT_EQ(made->a.branch, "vs/a-1a2b3c4d");
    EXPECT_EQ(made->b.branch, "vs/b-1a2b3c4d");
    EXPECT_TRUE(fs::exists(worktrees() / "shop-a-1a2b3c4d" / ".git"));
    EXPECT_NE(git("branch --list 'vs/*'").find("vs/b-1a2b3c4d"), std::string::npos);

    auto listed = git("worktree list");
    auto reused = vs_create_worktrees(m_repo.string(), "1a2b3c4d");
    ASSERT_TRUE(reused) << reused.error().message;
    EXPECT_EQ(reused->a.dir, made->a.dir);
    EXPECT_EQ(reused->b.branch, made->b.branch);
    EXPECT_EQ(git("worktree list"), listed);
}

TEST_F(VariantWorktrees, ReusedFolderRunsNoWorktreeCommand)
{
    fs::create_directories(worktrees() / "shop-a-t");
    fs::create_directories(worktrees() / "shop-b-t");
    auto made = vs_create_worktrees(m_repo.string(), "t");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(git("branch --list 'vs/*'"), "");
    EXPECT_EQ(git("worktree list").find("shop-a-t"), std::string::npos);
}

TEST_F(VariantWorktrees, ExistingBranchWithoutItsFolderGetsAWorktree)
{
    ASSERT_EQ(sh("git -C '" + m_repo.string() + "' branch vs/a-t"), 0);
    auto made = vs_create_worktrees(m_repo.string(), "t");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_NE(git("worktree list").find("shop-a-t"), std::string::npos);
}

TEST_F(VariantWorktrees, RefusesWhatIsNoRepository)
{
    auto plain = m_root / "plain";
    fs::create_directories(plain);
    for (auto const& path : { plain.string(), std::string(""), std::string("  ") }) {
        auto made = vs_create_worktrees(path, "t");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message, "« " + path + " » n'est pas un dépôt git");
    }
    EXPECT_FALSE(fs::exists(worktrees()));
}

TEST_F(VariantWorktrees, RemovalKeepsModifiedAndOptionLikeFolders)
{
    auto made = vs_create_worktrees(m_repo.string(), "r");
    ASSERT_TRUE(made) << made.error().message;
    zv::tools::testing::write_text(fs::path(made->b.dir) / "new.txt", "changed");
    auto out = vs_remove_worktrees(m_repo.string(), { made->a.dir, made->b.dir, "--force" });
    EXPECT_EQ(out.removed, std::vector<std::string> { made->a.dir });
    EXPECT_EQ(out.kept, (std::vector<std::string> { made->b.dir, "--force" }));
    EXPECT_FALSE(fs::exists(made->a.dir));
    EXPECT_TRUE(fs::exists(fs::path(made->b.dir) / "new.txt"));
    EXPECT_NE(git("branch --list 'vs/*'").find("vs/a-r"), std::string::npos) << "the branch stays";

    auto empty = vs_remove_worktrees(m_repo.string(), {});
    EXPECT_TRUE(empty.removed.empty());
    EXPECT_TRUE(empty.kept.empty());
}

TEST_F(VariantWorktrees, PlantedHookAndFsmonitorNeverRun)
{
    auto marker = m_root / "marker";
    auto hook = m_repo / ".git" / "hooks" / "post-checkout";
    fs::create_directories(hook.parent_path());
    zv::tools::testing::write_text(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(hook, fs::perms::owner_all);
    auto monitor = m_root / "monitor.sh";
    zv::tools::testing::write_text(monitor, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(monitor, fs::perms::owner_all);
    ASSERT_EQ(sh("git -C '" + m_repo.string() + "' config core.fsmonitor '" + monitor.string() + "'"), 0);
    auto made = vs_create_worktrees(m_repo.string(), "h");
    ASSERT_TRUE(made) << made.error().message;
    vs_remove_worktrees(m_repo.string(), { made->a.dir });
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(VariantWorktrees, FailedGitRunNamesItsArguments)
{
    auto out = run_worktree_git(m_repo, { "worktree", "add", "-b", "bad..name", (m_root / "w").string(), "HEAD" }, {});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().message.starts_with(
        "git [\"worktree\", \"add\", \"-b\", \"bad..name\", \"" + (m_root / "w").string() + "\", \"HEAD\"]: "))
        << out.error().message;
    EXPECT_NE(out.error().message.find("fatal"), std::string::npos);
}
