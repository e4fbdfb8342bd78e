#include "shell_test_support.hpp"

#include <tools/shell/commands.hpp>

#include <shell/testing/test_host.hpp>

namespace shell = zv::shell;
using shell::testing::Answer;
using namespace zv::tools::testing;

namespace {

class ShellCommandsTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        zv::tools::bind_shell_commands(binder);
    }
    Answer call(std::string const& name, std::string body) { return shell::testing::call_bound(binder, name, { false, std::move(body) }); }
    std::string project_json() { return nlohmann::json(m_project.string()).dump(); }
    shell::testing::TableBinder binder;
};

TEST_F(ShellCommandsTest, EveryShellCommandIsBoundWithItsKind)
{
    EXPECT_EQ(binder.kinds.size(), 20u);
    EXPECT_EQ(binder.kinds.at("exec_bash"), shell::CommandKind::Async);
    EXPECT_EQ(binder.kinds.at("exec_git_remote"), shell::CommandKind::Async);
    EXPECT_EQ(binder.kinds.at("exec_claude_cli"), shell::CommandKind::Async);
    EXPECT_EQ(binder.kinds.at("bash_bg_list"), shell::CommandKind::Async);
    EXPECT_EQ(binder.kinds.at("unsafe_bash_set_enabled"), shell::CommandKind::Sync);
}

TEST_F(ShellCommandsTest, ExecBashAnswersTheResultRecord)
{
    auto a = call("exec_bash", R"({"args":{"command":"printf hi; exit 3","project_path":)" + project_json() + "}}");
    ASSERT_TRUE(a.ok) << a.payload;
    auto j = nlohmann::ordered_json::parse(a.payload);
    EXPECT_EQ(j["stdout"], "hi");
    EXPECT_EQ(j["exit_code"], 3);
    EXPECT_EQ(j.begin().key(), "stdout");
    EXPECT_TRUE(j["sandbox_blocked"].is_null());
    EXPECT_TRUE(j.contains("cpu_sample"));
}

TEST_F(ShellCommandsTest, ArgumentErrorsUseTheCommandLayerText)
{
    struct Case {
        char const* name;
        char const* body;
        char const* text;
    };
    for (auto c : { Case { "bash_bg_start", R"({"args":{"command":"ls","project_path":"/p"}})",
                        "invalid args `args` for command `bash_bg_start`: missing field `id`" },
             Case { "bash_bg_start", R"({"args":["a","b"]})",
                 "invalid args `args` for command `bash_bg_start`: invalid length 2, expected struct BgStartArgs with "
                 "7 elements" },
             Case { "bash_bg_kill", R"({"args":{"id":7}})",
                 "invalid args `args` for command `bash_bg_kill`: args.id: invalid type: integer `7`, expected a string" },
             Case { "request_no_sandbox_consent", R"({"args":["ls"]})",
                 "invalid args `args` for command `request_no_sandbox_consent`: invalid length 1, expected struct "
                 "NoSandboxConsentArgs with 2 elements" } }) {
        auto a = call(c.name, c.body);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, c.text) << c.body;
    }
}

TEST_F(ShellCommandsTest, BackgroundJobsThroughTheCommands)
{
    auto started
        = call("bash_bg_start", R"({"args":{"id":"bg-cmd","command":"echo x","project_path":)" + project_json() + "}}");
    ASSERT_TRUE(started.ok) << started.payload;
    EXPECT_EQ(nlohmann::json::parse(started.payload)["status"], "running");
    ASSERT_TRUE(eventually([&] {
        return nlohmann::json::parse(call("bash_bg_status", R"({"args":{"id":"bg-cmd"}})").payload)["status"] == "done";
    }));
    auto drained = call("bash_bg_drain", R"({"args":["bg-cmd"]})");
    EXPECT_EQ(nlohmann::json::parse(drained.payload)["injected"], true);
    EXPECT_EQ(call("bash_bg_remove", R"({"args":{"id":"bg-cmd"}})").payload, "null");
    auto missing = call("bash_bg_kill", R"({"args":{"id":"bg-cmd"}})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.payload, "job bg-cmd introuvable");
    EXPECT_EQ(call("bash_bg_list", "{}").payload, "[]");
}

TEST_F(ShellCommandsTest, SwitchesAndConsentThroughTheCommands)
{
    EXPECT_EQ(call("git_remote_get_enabled", "{}").payload, "false");
    EXPECT_EQ(call("git_remote_set_enabled", R"({"enabled":true})").payload, "null");
    EXPECT_EQ(call("git_remote_get_enabled", "{}").payload, "true");
    EXPECT_EQ(call("request_no_sandbox_consent", R"({"args":{"command":"ls","project_path":"/p"}})").payload, "null");
    auto refused = call("exec_bash_no_sandbox", R"({"args":{"command":"ls","project_path":)" + project_json() + "}}");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.payload.starts_with("unsafe_disabled")) << refused.payload;
}

} // namespace
