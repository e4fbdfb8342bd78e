#include "shell_test_support.hpp"

#include <tools/shell/exec.hpp>
#include <tools/shell/process.hpp>
#include <tools/shell/sandbox.hpp>

#include <fstream>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

using namespace zv::tools;
using namespace zv::tools::testing;

namespace {

class SandboxTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        auto caps = sandbox_capabilities();
        if (caps.landlock_abi == 0 && !caps.bwrap)
            GTEST_SKIP() << "neither bubblewrap nor Landlock here: commands run unconfined";
    }
    void TearDown() override
    {
        override_sandbox_capabilities(std::nullopt);
        ShellFixture::TearDown();
    }
};

TEST_F(SandboxTest, AWriteInTheProjectSucceedsInsideTheSandbox)
{
    auto r = exec_bash(
        project_args("mkdir -p out && echo ok > out/file && cat out/file && echo tmp > \"$TMPDIR/t\" && cat \"$TMPDIR/t\""));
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
    auto r = exec_bash(project_args("greet sandbox"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->sandbox_used);
    EXPECT_EQ(r->stdout_text, "hi sandbox\n") << r->stderr_text;
}

TEST_F(SandboxTest, AWriteToHomeIsRefusedAndClassified)
{
    if (sandbox_capabilities().landlock_abi == 0)
        GTEST_SKIP() << "no Landlock: writes are not confined here";
    auto target = m_home / "escaped";
    auto r = exec_bash(project_args("touch " + target.string()));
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
    auto r = run_bash_process(project_args("touch " + target.string()));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->sandbox_used);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(SandboxTest, AConnectionToALocalServerIsRefusedAndClassifiedWhileOutsideItConnects)
{
    LoopbackListener server;
    auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto confined = exec_bash(project_args("curl -sS --max-time 5 -o /dev/null " + url));
    ASSERT_TRUE(confined) << confined.error().message;
    EXPECT_TRUE(confined->sandbox_used);
    EXPECT_NE(confined->exit_code, 0);
    ASSERT_TRUE(confined->sandbox_blocked) << confined->stderr_text;
    EXPECT_EQ(confined->sandbox_blocked->kind, SandboxBlockKind::network);
    EXPECT_EQ(
        confined->sandbox_blocked->description, "Accès réseau sortant vers 127.0.0.1:" + std::to_string(server.port()));

    // Outside the sandbox the connection is made (curl then times out waiting for an answer).
    auto free
        = run_bash_process(project_args("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(server.port()) + " && echo connected"));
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
    ASSERT_TRUE(wait_job_end("bg-confined"));
    EXPECT_FALSE(std::filesystem::exists(m_home / "bg-escape"));
    EXPECT_TRUE(std::filesystem::exists(m_project / "inside"));
}

// Seccomp alone guards no file, read or signal: such a run is unconfined and said to be.
TEST_F(SandboxTest, WithNeitherBubblewrapNorLandlockTheRunIsUnconfinedAndSaysSo)
{
    for (bool seccomp : { false, true }) {
        SCOPED_TRACE(seccomp ? "seccomp alone" : "nothing");
        SandboxCapabilities caps { 0, seccomp, std::nullopt };
        override_sandbox_capabilities(caps);
        auto plan = plan_sandbox(m_project, {});
        ASSERT_TRUE(plan) << plan.error().message;
        EXPECT_FALSE(*plan);
        auto warning = sandbox_warning(caps);
        ASSERT_TRUE(warning);
        EXPECT_TRUE(warning->starts_with("sandbox indisponible : ni bubblewrap utilisable (espaces de noms) ni "
                                         "Landlock"))
            << *warning;
        EXPECT_NE(warning->find("sans confinement (sandbox_used false)"), std::string::npos) << *warning;
        auto target = m_home / "unconfined";
        auto r = exec_bash(project_args("touch " + target.string() + "; exit 2"));
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->sandbox_used);
        EXPECT_FALSE(r->sandbox_blocked);
        EXPECT_TRUE(std::filesystem::exists(target));
        std::filesystem::remove(target);
    }
}

// Each degraded mode's warning names what that mode leaves open.
TEST_F(SandboxTest, EachDegradedModeNamesWhatItLacks)
{
    struct Case {
        int landlock_abi;
        bool seccomp;
        bool bwrap;
        std::vector<std::string> named;
    };
    std::vector<Case> const cases {
        { 6, true, true, {} },
        { 6, true, false, { "pas d'espaces de noms", ".git/config", "/dev/shm" } },
        { 0, true, true, { "pas de Landlock" } },
        { 6, false, true, { "pas de seccomp", "imbriqués" } },
        { 0, false, true, { "pas de Landlock", "pas de seccomp" } },
        // Landlock alone holds TCP only: every other kind of socket is named open.
        { 6, false, false, { "pas de seccomp", "hors TCP", "UDP", "MPTCP", "sockets unix (chemins)", "netlink" } },
        { 3, false, false, { "ni TCP", "sockets unix (chemins et abstraits)" } },
    };
    for (auto const& c : cases) {
        SandboxCapabilities caps;
        caps.landlock_abi = c.landlock_abi;
        caps.seccomp = c.seccomp;
        if (c.bwrap)
            caps.bwrap = "/usr/bin/bwrap";
        auto warning = sandbox_warning(caps);
        ASSERT_EQ(warning.has_value(), !c.named.empty());
        for (auto const& name : c.named)
            EXPECT_NE(warning->find(name), std::string::npos) << *warning;
        if (warning) {
            EXPECT_TRUE(warning->starts_with("sandbox partiel")) << *warning;
        }
    }
}

// A write the repository seal refused is named with its place in the repository; other refused
// writes, and failures that refused nothing, are not.
TEST(SealRefusal, NamesTheProtectedFileOfTheRepository)
{
    struct Case {
        std::string stderr_text;
        std::optional<std::string> named;
    };
    std::vector<Case> const cases {
        { "bash: line 1: .git/hooks/post-commit: Read-only file system\n", ".git/hooks/post-commit" },
        { "error: could not lock config file .git/config: Device or resource busy\n", ".git/config" },
        { "error: could not commit config file .git/config.worktree: Device or resource busy\n",
            ".git/config.worktree" },
        { "mv: cannot move 'c' to '.git/config': Device or resource busy\n", ".git/config" },
        { "bash: .git/info/attributes: Read-only file system\n", ".git/info/attributes" },
        { "bash: .git/worktrees/wt/commondir: Read-only file system\n", ".git/worktrees/wt/commondir" },
        { "error: could not lock config file /p/.git/modules/sub/config: Device or resource busy\n",
            ".git/modules/sub/config" },
        // Twins: an ordinary refused write inside .git, one outside, a plain failure.
        { "bash: .git/objects/ab/x: Read-only file system\n", std::nullopt },
        { "bash: /home/u/out: Read-only file system\n", std::nullopt },
        { "fatal: not a git repository: .git/config\n", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stderr_text);
        auto block = classify_seal_failure(1, c.stderr_text);
        ASSERT_EQ(block.has_value(), c.named.has_value());
        if (block) {
            EXPECT_EQ(block->description, "fichier protégé du dépôt : " + *c.named);
        }
    }
    EXPECT_FALSE(classify_seal_failure(0, cases[0].stderr_text));
}

// The answer names the bound in force: one the app inherited lower than the planned one wins.
TEST(SandboxLimitsInForce, AnInheritedProcessBoundIsTheOneNamed)
{
    override_sandbox_limits(SandboxLimits { 8192, 1ULL << 30, 1ULL << 30 });
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        rlimit low { 450, 450 };
        ::setrlimit(RLIMIT_NPROC, &low);
        auto limits = sandbox_limits();
        auto text = classify_limit_failure(1, "fork: Resource temporarily unavailable", limits)->description;
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(text, "Limite du sandbox atteinte : nombre de processus (450 au plus)");
    // Twin: with nothing lower inherited, the planned bound is named.
    auto planned = classify_limit_failure(1, "fork: Resource temporarily unavailable", sandbox_limits());
    override_sandbox_limits(std::nullopt);
    rlimit now {};
    ::getrlimit(RLIMIT_NPROC, &now);
    if (now.rlim_max == RLIM_INFINITY || now.rlim_max >= 8192) {
        EXPECT_EQ(planned->description, "Limite du sandbox atteinte : nombre de processus (8192 au plus)");
    }
}

// Writable folders are granted even inside hidden ones, so a project there is refused outright.
TEST_F(SandboxTest, AProjectInsideAHiddenFolderIsRefused)
{
    auto data = m_root / "app-data";
    std::filesystem::create_directories(data / "p");
    set_sandbox_app_folders({ data });
    auto a = project_args("echo x > f");
    a.project_path = (data / "p").string();
    auto r = exec_bash(a);
    set_sandbox_app_folders({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "sandbox : le projet se trouve dans un emplacement protégé : " + data.string());
    EXPECT_FALSE(std::filesystem::exists(data / "p" / "f"));
}

TEST_F(SandboxTest, EveryBuildsDataFolderIsHiddenNotOtherApplications)
{
    auto root = m_home / ".local" / "share";
    for (char const* name : { "com.zv.app", "com.zv.app.dev", "com.zv.app.bridge", "com.zv.app.slot-3", "com.zv.apple",
             "com.zv.app.notes", "org.other" })
        std::filesystem::create_directories(root / name);
    for (char const* own : { "com.zv.app", "com.zv.app.slot-3", "com.zv.app.dev" }) {
        SCOPED_TRACE(own);
        auto folders = data_folders_of_every_build(root / own);
        std::set<std::string> names;
        for (auto const& f : folders)
            names.insert(f.filename().string());
        EXPECT_EQ(folders.front(), root / own);
        EXPECT_EQ(names, (std::set<std::string> { "com.zv.app", "com.zv.app.dev", "com.zv.app.bridge", "com.zv.app.slot-3" }));
    }
    // Another slot's invoke key is out of reach; an unrelated application's files are not.
    std::ofstream(root / "com.zv.app.slot-3" / "shell-endpoint.json") << "{\"key\":\"k\"}";
    std::ofstream(root / "org.other" / "settings.ini") << "x=1";
    set_sandbox_app_folders(data_folders_of_every_build(root / "com.zv.app"));
    auto slot = exec_bash(project_args("cat " + (root / "com.zv.app.slot-3" / "shell-endpoint.json").string()));
    auto other = exec_bash(project_args("cat " + (root / "org.other" / "settings.ini").string()));
    set_sandbox_app_folders({});
    ASSERT_TRUE(slot && other);
    EXPECT_EQ(slot->stdout_text.find("key"), std::string::npos) << slot->stdout_text;
    EXPECT_EQ(other->stdout_text, "x=1");
}

TEST_F(SandboxTest, LinkedWorktreesOfTheProjectAreWritable)
{
    auto other = m_root / "elsewhere" / "wt";
    std::filesystem::create_directories(other);
    std::filesystem::create_directories(m_project / ".git" / "worktrees" / "wt");
    write_text(m_project / ".git" / "worktrees" / "wt" / "gitdir", (other / ".git").string() + "\n");
    write_text(other / ".git", "gitdir: " + (m_project / ".git" / "worktrees" / "wt").string() + "\n");
    EXPECT_EQ(git_worktrees_of(m_project), std::vector<std::filesystem::path> { other });
    auto r = exec_bash(project_args("touch " + (other / "ok").string()));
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

TEST_F(SandboxTest, TheGuardTokenFolderStaysReadOnlyWhenKelvraHomePutsItInTheProject)
{
    ::setenv("KELVRA_HOME", (m_project / "kh").c_str(), 1);
    std::filesystem::create_directories(m_project / "src");
    auto r = exec_bash(project_args("echo ke_main_ok=own > kh/guard-bypass/b.token; echo ok > src/other && cat src/other"));
    ::unsetenv("KELVRA_HOME");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->sandbox_used);
    EXPECT_FALSE(std::filesystem::exists(m_project / "kh" / "guard-bypass" / "b.token")) << r->stderr_text;
    EXPECT_EQ(r->stdout_text, "ok\n") << r->stderr_text;
}
