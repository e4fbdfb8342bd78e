#include "shell_test_support.hpp"

#include <tools/shell/commands.hpp>
#include <tools/shell/repair_sources.hpp>

#include <shell/testing/test_host.hpp>

#include <cstdlib>

namespace shell = zv::shell;
namespace fs = std::filesystem;
using shell::testing::Answer;
using namespace zv::tools;
using namespace zv::tools::testing;

namespace {

int sh(std::string const& command) { return std::system(command.c_str()); }

class RepairSources : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        bind_shell_commands(binder);
    }
    Answer call(std::string const& name, std::string body) { return shell::testing::call_bound(binder, name, { false, std::move(body) }); }
    std::string project_json() { return nlohmann::json(m_project.string()).dump(); }
    shell::testing::TableBinder binder;
};

} // namespace

TEST(RepairSourceRules, BranchNamesAndBuildCommands)
{
    struct Case {
        std::string_view text;
        bool expected;
    };
    for (auto [branch, expected] : std::vector<Case> {
             { "is/42-login-1a2b3c4d", true }, { "is/7-a-b-DEADBEEF", true }, { "is/42-1a2b3c4d", false },
             { "is/x-login-1a2b3c4d", false }, { "is/42-login-1a2b3c4", false }, { "is/42-login-1a2b3c4g", false },
             { "feature/42-login-1a2b3c4d", false }, { "is/42-login_1a2b3c4d", false } })
        EXPECT_EQ(is_repair_branch(branch), expected) << branch;
    for (auto [command, expected] : std::vector<Case> { { "ke-fix-build.sh", true }, { "./scripts/ke-fix-build.sh --slot 3", true },
             { "cd x && ke-fix-build.sh;", true }, { "(ke-fix-build.sh)", false }, { "bash -c \"./ke-fix-build.sh\"", true }, { "bash -c \"ke-fix-build.sh\"", false },
             { "my-ke-fix-build.sh", false }, { "ke-fix-build.sh.bak", false }, { "cat ke-fix-build.shx", false },
             { "x|ke-fix-build.sh&", true } })
        EXPECT_EQ(is_ke_fix_build_command(command), expected) << command;
}

TEST_F(RepairSources, InventoryListsRepairBranchesWithTheirWorktrees)
{
    auto repo = m_project.string();
    auto wt = (m_root / "wt").string();
    ASSERT_EQ(sh("cd '" + repo + "' && git init -q && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m init"
                 + " && git branch is/41-menu-0badf00d && git branch plain"
                 + " && git worktree add -q -b is/42-login-1a2b3c4d '" + wt + "-a' >/dev/null 2>&1"
                 + " && git worktree add -q -b is/43-cart-cafebabe '" + wt + "-b' >/dev/null 2>&1"),
        0);
    auto answer = call("ke_fix_git_inventory", R"({"projectPath":)" + project_json() + "}");
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto rows = nlohmann::json::parse(answer.payload);
    ASSERT_EQ(rows.size(), 3u) << answer.payload;
    EXPECT_EQ(rows[0]["branch"], "is/41-menu-0badf00d");
    EXPECT_TRUE(rows[0]["path"].is_null());
    EXPECT_EQ(rows[0]["head"].get<std::string>().size(), 40u);
    EXPECT_EQ(rows[1]["branch"], "is/42-login-1a2b3c4d");
    EXPECT_EQ(fs::canonical(rows[1]["path"].get<std::string>()), fs::canonical(wt + "-a"));
    EXPECT_EQ(rows[2]["branch"], "is/43-cart-cafebabe");
    EXPECT_EQ(fs::canonical(rows[2]["path"].get<std::string>()), fs::canonical(wt + "-b"));

    // Not a repository, a blank path, no path: nothing, and no git run in the process's folder.
    for (auto body : { R"({"projectPath":")" + (m_root / "plain").string() + R"("})", std::string(R"({"projectPath":"  "})"),
             std::string("{}") }) {
        fs::create_directories(m_root / "plain");
        auto empty = call("ke_fix_git_inventory", body);
        ASSERT_TRUE(empty.ok) << empty.payload;
        EXPECT_EQ(empty.payload, "[]") << body;
    }
}

TEST_F(RepairSources, ABuildJobIsRecordedStartedThenFinished)
{
    auto before = call("recent_shared_builds", "{}");
    ASSERT_TRUE(before.ok);
    auto count = nlohmann::json::parse(before.payload).size();
    std::ofstream(m_project / "ke-fix-build.sh") << "sleep 0.3\n";
    auto started = call("bash_bg_start",
        R"({"args":{"id":"build-1","command":"KE_FIX_CALLER_SLOT=42 bash ./ke-fix-build.sh","project_path":)" + project_json() + "}}");
    ASSERT_TRUE(started.ok) << started.payload;
    auto other = call("bash_bg_start", R"({"args":{"id":"other-1","command":"echo hi","project_path":)" + project_json() + "}}");
    ASSERT_TRUE(other.ok) << other.payload;
    auto rows = nlohmann::json::parse(call("recent_shared_builds", "{}").payload);
    ASSERT_EQ(rows.size(), count + 1) << rows.dump();
    EXPECT_EQ(rows.back()["cmd"], "ke-fix-build.sh");
    EXPECT_EQ(rows.back()["build_phase"], "started");
    EXPECT_EQ(rows.back()["slot"], 42);
    ASSERT_TRUE(eventually([&] {
        auto now = nlohmann::json::parse(call("recent_shared_builds", "{}").payload);
        return now.size() == count + 1 && now.back()["build_phase"] == "finished";
    }));
    call("bash_bg_remove", R"({"args":{"id":"build-1"}})");
    call("bash_bg_remove", R"({"args":{"id":"other-1"}})");
}

// Without an exported slot, the build takes the slot of the repair branch its worktree holds.
TEST_F(RepairSources, ABuildInARepairWorktreeTakesItsSlot)
{
    auto repo = m_project.string();
    auto wt = m_project / "wt-7";
    ASSERT_EQ(sh("cd '" + repo + "' && git init -q && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m init"
                 + " && git worktree add -q -b is/7-menu-0badf00d '" + wt.string() + "' >/dev/null 2>&1"),
        0);
    fs::create_directories(wt / "sub");
    std::ofstream(wt / "sub" / "ke-fix-build.sh") << "sleep 0.2\n";
    std::ofstream(m_project / "ke-fix-build.sh") << "sleep 0.2\n";
    struct Case {
        char const* id;
        fs::path cwd;
        std::string command;
        nlohmann::json slot;
    };
    for (auto const& c : std::vector<Case> {
             { "wt-build", wt / "sub", "bash ./ke-fix-build.sh", 7 },
             { "wt-exported", wt / "sub", "KE_FIX_CALLER_SLOT=9 bash ./ke-fix-build.sh", 9 },
             { "main-build", m_project, "bash ./ke-fix-build.sh", nullptr },
         }) {
        SCOPED_TRACE(c.id);
        auto started = call("bash_bg_start",
            nlohmann::json { { "args", { { "id", c.id }, { "command", c.command }, { "project_path", m_project.string() }, { "cwd", c.cwd.string() } } } }.dump());
        ASSERT_TRUE(started.ok) << started.payload;
        auto rows = nlohmann::json::parse(call("recent_shared_builds", "{}").payload);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back()["slot"], c.slot) << rows.dump();
        ASSERT_TRUE(eventually([&] { return nlohmann::json::parse(call("recent_shared_builds", "{}").payload).back()["build_phase"] == "finished"; }));
        call("bash_bg_remove", nlohmann::json { { "args", { { "id", c.id } } } }.dump());
    }
}
