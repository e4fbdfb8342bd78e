#include "shell_test_support.hpp"

#include <tools/shell/exec.hpp>
#include <tools/shell/process.hpp>
#include <tools/shell/sandbox.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace zv::tools;
using namespace zv::tools::testing;

namespace {

// A loopback TCP listener that accepts connections in the background.
class LocalServer {
public:
    LocalServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~LocalServer() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd { -1 };
    int m_port { 0 };
};

class SandboxTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        auto caps = sandbox_capabilities();
        if (caps.landlock_abi == 0 && !caps.seccomp)
            GTEST_SKIP() << "this kernel offers neither Landlock nor seccomp";
    }
    void TearDown() override
    {
        override_sandbox_capabilities(std::nullopt);
        ShellFixture::TearDown();
    }
    BashArgs args(std::string command)
    {
        BashArgs a;
        a.command = std::move(command);
        a.project_path = m_project.string();
        return a;
    }
};

TEST_F(SandboxTest, AWriteInTheProjectSucceedsInsideTheSandbox)
{
    auto r = exec_bash(
        args("mkdir -p out && echo ok > out/file && cat out/file && echo tmp > \"$TMPDIR/t\" && cat \"$TMPDIR/t\""));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->sandbox_used);
    EXPECT_EQ(r->exit_code, 0) << r->stderr_text;
    EXPECT_EQ(r->stdout_text, "ok\ntmp\n");
    EXPECT_FALSE(r->sandbox_blocked);
    EXPECT_TRUE(r->cpu_sample);
    EXPECT_EQ(r->cwd, m_project.string());
}

TEST_F(SandboxTest, TheUsersFunctionsReachConfinedCommands)
{
    write_text(m_home / ".profile", "greet() { echo \"hi $1\"; }\n");
    auto r = exec_bash(args("greet sandbox"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->sandbox_used);
    EXPECT_EQ(r->stdout_text, "hi sandbox\n") << r->stderr_text;
}

TEST_F(SandboxTest, AWriteToHomeIsRefusedAndClassified)
{
    if (sandbox_capabilities().landlock_abi == 0)
        GTEST_SKIP() << "no Landlock: writes are not confined here";
    auto target = m_home / "escaped";
    auto r = exec_bash(args("touch " + target.string()));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->sandbox_used);
    EXPECT_NE(r->exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_TRUE(r->sandbox_blocked) << r->stderr_text;
    EXPECT_EQ(r->sandbox_blocked->kind, SandboxBlockKind::filesystem_write);
    EXPECT_TRUE(r->sandbox_blocked->description.starts_with("Écriture hors du projet : "))
        << r->sandbox_blocked->description;
}

TEST_F(SandboxTest, TheSameWriteOutsideTheSandboxSucceeds)
{
    auto target = m_home / "allowed";
    auto r = run_bash_process(args("touch " + target.string()));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->sandbox_used);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(SandboxTest, AConnectionToALocalServerIsRefusedAndClassifiedWhileOutsideItConnects)
{
    LocalServer server;
    auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto confined = exec_bash(args("curl -sS --max-time 5 -o /dev/null " + url));
    ASSERT_TRUE(confined) << confined.error().message;
    EXPECT_TRUE(confined->sandbox_used);
    EXPECT_NE(confined->exit_code, 0);
    ASSERT_TRUE(confined->sandbox_blocked) << confined->stderr_text;
    EXPECT_EQ(confined->sandbox_blocked->kind, SandboxBlockKind::network);
    EXPECT_EQ(
        confined->sandbox_blocked->description, "Accès réseau sortant vers 127.0.0.1:" + std::to_string(server.port()));

    // Outside the sandbox the connection is made (curl then times out waiting for an answer).
    auto free
        = run_bash_process(args("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(server.port()) + " && echo connected"));
    ASSERT_TRUE(free);
    EXPECT_EQ(free->stdout_text, "connected\n");
}

TEST_F(SandboxTest, ABackgroundJobAskingForTheSandboxIsConfined)
{
    if (sandbox_capabilities().landlock_abi == 0)
        GTEST_SKIP() << "no Landlock: writes are not confined here";
    BgStartArgs start { "bg-confined", "touch " + (m_home / "bg-escape").string() + "; touch inside",
        m_project.string(), std::nullopt, std::nullopt, true };
    auto rec = bash_bg_start(start);
    ASSERT_TRUE(rec) << rec.error().message;
    EXPECT_TRUE(rec->sandbox);
    ASSERT_TRUE(eventually([] { return bash_bg_status(BgIdArgs { "bg-confined" })->status != BgJobStatus::running; }));
    EXPECT_FALSE(std::filesystem::exists(m_home / "bg-escape"));
    EXPECT_TRUE(std::filesystem::exists(m_project / "inside"));
}

TEST_F(SandboxTest, AKernelWithNeitherMechanismRunsUnconfinedAndSaysSo)
{
    override_sandbox_capabilities(SandboxCapabilities { 0, false });
    auto target = m_home / "unconfined";
    auto r = exec_bash(args("touch " + target.string() + "; exit 2"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->sandbox_used);
    EXPECT_FALSE(r->sandbox_blocked);
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(SandboxTest, SeccompAloneStillBlocksTheNetwork)
{
    if (!sandbox_capabilities().seccomp)
        GTEST_SKIP() << "no seccomp";
    override_sandbox_capabilities(SandboxCapabilities { 0, true });
    LocalServer server;
    auto r
        = exec_bash(args("curl -sS --max-time 5 -o /dev/null http://127.0.0.1:" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->sandbox_used);
    ASSERT_TRUE(r->sandbox_blocked) << r->stderr_text;
    EXPECT_EQ(r->sandbox_blocked->kind, SandboxBlockKind::network);
}

TEST_F(SandboxTest, LinkedWorktreesOfTheProjectAreWritable)
{
    auto other = m_root / "elsewhere" / "wt";
    std::filesystem::create_directories(other);
    std::filesystem::create_directories(m_project / ".git" / "worktrees" / "wt");
    write_text(m_project / ".git" / "worktrees" / "wt" / "gitdir", (other / ".git").string() + "\n");
    write_text(other / ".git", "gitdir: " + (m_project / ".git" / "worktrees" / "wt").string() + "\n");
    EXPECT_EQ(git_worktrees_of(m_project), std::vector<std::filesystem::path> { other });
    auto r = exec_bash(args("touch " + (other / "ok").string()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0) << r->stderr_text;
    EXPECT_TRUE(std::filesystem::exists(other / "ok"));
}

// The launcher never runs a command it could not confine as asked.
TEST_F(SandboxTest, TheLauncherFailsClosed)
{
    auto launcher = sandbox_launcher_path();
    ASSERT_TRUE(launcher);
    auto marker = m_project / "ran";
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    auto project = m_project.string();
    for (auto const& c : { Case { { "--without", "bogus" }, 125 },
             Case { { "--without", "bwrap", "--write", "/nonexistent/dir" }, 125 }, Case { { "--unknown" }, 125 },
             Case { { "--write", "relative/dir" }, 125 },
             Case { { "--bwrap", "/nonexistent/bwrap", "--write", project }, 125 },
             Case { { "--without", "bwrap", "--write", project }, 0 } }) {
        zv::tools::ChildSpec spec;
        spec.program = launcher->string();
        spec.args = c.args;
        spec.args.insert(spec.args.end(), { "--", "touch", marker.string() });
        auto child = zv::tools::spawn_child(spec);
        ASSERT_TRUE(child);
        auto done = std::get<zv::tools::PipesDone>(
            zv::tools::read_child_pipes(*child, std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        EXPECT_EQ(*done.exit, c.code) << c.args[0] << " " << done.err;
        EXPECT_EQ(std::filesystem::exists(marker), c.code == 0) << c.args[0];
    }
}

TEST_F(SandboxTest, AStartThatFailsLeavesOnlyTheRequestRecord)
{
    auto not_a_program = m_root / "not-a-program";
    write_text(not_a_program, "");
    auto launcher = sandbox_launcher_path();
    ASSERT_TRUE(launcher);
    set_sandbox_launcher_path(not_a_program);
    struct Restore {
        std::filesystem::path path;
        ~Restore() { set_sandbox_launcher_path(path); }
    } restore { *launcher };
    BgStartArgs start { "bg-spawn-fails", "true", m_project.string(), std::nullopt, std::nullopt, true };
    auto r = bash_bg_start(start);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("spawn : ")) << r.error().message;
    auto trail = events().park_for("bg-spawn-fails");
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].name, "tool_process_spawn_requested");
    EXPECT_EQ(trail[0].detail["sandbox"], true);
    EXPECT_TRUE(events().page_for("bg-spawn-fails").empty());
}

} // namespace
