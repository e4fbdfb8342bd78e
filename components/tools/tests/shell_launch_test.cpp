#include "shell_test_support.hpp"

#include <tools/shell/bash_command.hpp>
#include <tools/shell/exec.hpp>
#include <tools/shell/login_shell.hpp>
#include <tools/shell/run_folder.hpp>
#include <tools/shell/shell_discovery.hpp>

#include <functional>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <utime.h>

using namespace zv::tools;
using namespace zv::tools::testing;

namespace {

EnvLookup fake_env(std::map<std::string, std::string> vars)
{
    return [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(ShellDiscoveryTest, WindowsCandidatesComeInTheirFixedOrder)
{
    auto list = windows_bash_candidates(fake_env({ { "ProgramFiles", "C:\\Program Files" },
                                            { "ProgramFiles(x86)", "C:\\PF86" }, { "LOCALAPPDATA", "C:\\L" } }),
        "C:\\Users\\u");
    EXPECT_EQ(list,
        (std::vector<std::string> { "C:\\Program Files\\Git\\bin\\bash.exe",
            "C:\\Program Files\\Git\\usr\\bin\\bash.exe", "C:\\PF86\\Git\\bin\\bash.exe",
            "C:\\PF86\\Git\\usr\\bin\\bash.exe", "C:\\L\\Programs\\Git\\bin\\bash.exe",
            "C:\\Users\\u\\scoop\\apps\\git\\current\\bin\\bash.exe" }));
    EXPECT_TRUE(windows_bash_candidates(fake_env({}), std::nullopt).empty());
    EXPECT_EQ(windows_powershell_candidates(fake_env({ { "ProgramW6432", "D:\\P" }, { "SystemRoot", "C:\\Windows" } })),
        (std::vector<std::string> {
            "D:\\P\\PowerShell\\7\\pwsh.exe", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe" }));
}

TEST(ShellDiscoveryTest, WhereLinesSkipSystem32AndWindowsAppsShimsIgnoringCase)
{
    EXPECT_TRUE(usable_where_lines(
        "C:\\WINDOWS\\System32\\bash.exe\r\nC:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\bash.exe\r\n")
                    .empty());
    EXPECT_EQ(usable_where_lines("  \r\nC:\\Windows\\system32\\bash.exe\r\n D:\\git\\bin\\bash.exe \r\n"),
        std::vector<std::string> { "D:\\git\\bin\\bash.exe" });
}

// PATH and the current folder as a test sets them, given back at the end.
class PathAndFolder {
public:
    PathAndFolder(std::string const& path, std::filesystem::path const& folder)
        : m_folder(std::filesystem::current_path())
    {
        if (char const* old = std::getenv("PATH"))
            m_path = old;
        ::setenv("PATH", path.c_str(), 1);
        std::filesystem::current_path(folder);
    }
    ~PathAndFolder()
    {
        std::filesystem::current_path(m_folder);
        if (m_path)
            ::setenv("PATH", m_path->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    std::filesystem::path m_folder;
    std::optional<std::string> m_path;
};

TEST_F(ShellFixture, BashIsFoundOnPathBeforeTheFixedFolders)
{
    auto bin = m_root / "bin";
    std::filesystem::create_directories(bin);
    write_text(bin / "bash", "#!/bin/sh\n");
    {
        PathAndFolder path(bin.string(), m_root);
        EXPECT_NE(locate_bash(), bin / "bash") << "not executable yet";
        ::chmod((bin / "bash").c_str(), 0755);
    }
    {
        PathAndFolder path("/nonexistent:" + bin.string() + ":/usr/bin", m_root);
        EXPECT_EQ(locate_bash(), bin / "bash");
    }
    EXPECT_TRUE(find_bash());
    EXPECT_TRUE(check_shell_available());
    EXPECT_FALSE(detect_fallback_shell());
}

// The helpers the back end starts unconfined are taken only through absolute PATH entries: a
// program of the same name in the current folder (a project) or below it is never run, while the
// real one in an absolute entry is.
TEST_F(ShellFixture, HelpersAreNeverTakenFromRelativePathEntries)
{
    struct Helper {
        std::string name;
        std::filesystem::path real;
        std::function<std::optional<std::filesystem::path>()> find;
        std::vector<std::string> check_args; // a run of the found program that answers "real"
    };
    std::vector<Helper> const helpers {
        { "bash", "/usr/bin/bash", [] { return locate_bash(); }, { "-c", "echo real" } },
        // Without the system places, so the probe reaches PATH.
        { "bwrap", sandbox_capabilities().bwrap.value_or("/usr/bin/bwrap"), [] { return find_usable_bwrap({}); },
            { "--ro-bind", "/", "/", "--", "/bin/echo", "real" } },
    };
    auto system = m_root / "system";
    std::filesystem::create_directories(system);
    std::filesystem::create_directories(m_project / "bin");
    for (auto const& helper : helpers) {
        SCOPED_TRACE(helper.name);
        if (helper.name == "bwrap" && !sandbox_capabilities().bwrap) {
            std::cout << "bubblewrap makes no namespaces here; its row is left out\n";
            continue;
        }
        auto marker = m_root / ("ran-" + helper.name);
        for (auto const& fake : { m_project / helper.name, m_project / "bin" / helper.name }) {
            write_text(fake, "#!/bin/sh\ntouch '" + marker.string() + "'\necho fake\n");
            ::chmod(fake.c_str(), 0755);
        }
        std::filesystem::create_symlink(helper.real, system / helper.name);

        PathAndFolder path(":.:bin:" + system.string(), m_project);
        auto found = helper.find();
        ASSERT_EQ(found, system / helper.name);
        ChildSpec spec { found->string(), helper.check_args, m_project, {}, {}, true, true };
        auto child = spawn_child(spec);
        ASSERT_TRUE(child);
        auto done = std::get<PipesDone>(
            read_child_pipes(*child, std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        EXPECT_EQ(done.out, "real\n") << done.err;
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

TEST(ShellScriptTest, TheUntimedFormRunsTheCommandThenRecordsTheFolder)
{
    EXPECT_EQ(bash_script("ls", std::filesystem::path("/t/c"), std::nullopt),
        "ls\n__ke_rc=$?\nprintf '%s' \"$PWD\" > '/t/c' 2>/dev/null || true\nexit $__ke_rc");
    EXPECT_EQ(bash_script("ls", std::nullopt, std::nullopt), "ls\n__ke_rc=$?\n\nexit $__ke_rc");
}

TEST(ShellScriptTest, QuotesInCapturePathsStayOneWord)
{
    EXPECT_EQ(shell_single_quote("/tmp/it's"), "'/tmp/it'\\''s'");
}

TEST_F(ShellFixture, ATemporaryFolderWithAnApostropheStillParses)
{
    auto folder = m_root / "it's here";
    std::filesystem::create_directories(folder);
    auto cpu = folder / "cpu";
    auto cwd = folder / "cwd";
    ChildSpec spec { "bash", { "-c", bash_script("cd /; (exit 7)", cwd, cpu) }, m_project, {}, {}, true, true };
    auto child = spawn_child(spec);
    ASSERT_TRUE(child);
    auto done
        = std::get<PipesDone>(read_child_pipes(*child, std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(*done.exit, 7) << done.err;
    EXPECT_EQ(read_text(cwd), "/");
    EXPECT_TRUE(read_cpu_capture(cpu, "x"));
    EXPECT_FALSE(std::filesystem::exists(cpu));
}

TEST(ShellPathTest, TheCargoFolderComesFirstAndEachFolderOnce)
{
    EXPECT_EQ(build_child_path_from(std::filesystem::path("/h"), "/usr/bin:/h/.cargo/bin:/bin:/usr/bin/"),
        "/h/.cargo/bin:/usr/bin:/bin");
    EXPECT_EQ(build_child_path_from(std::nullopt, "/a:/b:/a"), "/a:/b");
}

TEST_F(ShellFixture, RequestedFoldersOutsideTheProjectFallBackToIt)
{
    std::filesystem::create_directories(m_project / "src");
    write_text(m_project / "file", "");
    struct Case {
        std::optional<std::string> requested;
        std::filesystem::path expected;
    };
    for (auto const& c : { Case { std::nullopt, m_project }, Case { "", m_project }, Case { "src", m_project / "src" },
             Case { (m_project / "src").string(), m_project / "src" }, Case { "file", m_project },
             Case { "missing", m_project }, Case { m_home.string(), m_project }, Case { "/c", m_project },
             Case { "../home", m_project } })
        EXPECT_EQ(resolve_msys_cwd(m_project, c.requested), c.expected) << c.requested.value_or("(none)");
}

TEST(CpuCaptureTest, OnlyTheLastTwoNumbersCount)
{
    struct Case {
        char const* text;
        std::optional<double> ms;
    };
    for (auto c : { Case { "0.01 0.02", 30 }, Case { "word 1.5 0.25 0.5", 750 }, Case { "1.5", std::nullopt },
             Case { "-1 -2", std::nullopt }, Case { "", std::nullopt } }) {
        auto s = parse_cpu_capture(c.text, "bash-1");
        ASSERT_EQ(s.has_value(), c.ms.has_value()) << c.text;
        if (s) {
            EXPECT_NEAR(s->cpu_ms, *c.ms, 1e-9);
            EXPECT_EQ(s->leaf_ids, std::vector<std::string> { "subprocess:bash-1" });
        }
    }
}

TEST(LoginCaptureTest, OnlyTheLinesBetweenTheMarkersAreKept)
{
    std::string out = "noise\n__KE_DEFS_START_4ab15190__\nf () \n{ \n    echo f\n}\nalias ll='ls "
                      "-l'\n__KE_DEFS_END_4ab15190__\nafter\n";
    EXPECT_EQ(parse_captured_definitions(out), "f () \n{ \n    echo f\n}\nalias ll='ls -l'\n");
    EXPECT_EQ(parse_captured_definitions("__KE_DEFS_START_4ab15190__ \nx\n"), "");
    EXPECT_EQ(parse_captured_definitions("__KE_DEFS_START_4ab15190__\r\nx\r\ny"), "x\ny\n");
}

class LoginShellTest : public ShellFixture {
protected:
    // As a fresh Debian account: the login profile reads the .bashrc.
    void SetUp() override
    {
        ShellFixture::SetUp();
        write_text(m_home / ".profile", "[ -f \"$HOME/.bashrc\" ] && . \"$HOME/.bashrc\"\n");
    }
};

TEST_F(LoginShellTest, FunctionsAndAliasesOfTheBashrcWorkInAgentCommands)
{
    write_text(m_home / ".bashrc", "greet() { echo \"hello $1\"; }\nalias shout='echo LOUD'\n");
    auto r = run_bash_process(project_args("greet agent; shout"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "hello agent\nLOUD\n") << r->stderr_text;
}

TEST_F(LoginShellTest, TheCaptureIsCachedUntilAWatchedFileChanges)
{
    write_text(m_home / ".bashrc", "f1() { :; }\n");
    auto first = login_shell_launch();
    ASSERT_EQ(first.env.size(), 1u);
    EXPECT_EQ(first.env[0].first, "BASH_ENV");
    auto content = read_text(first.env[0].second);
    EXPECT_TRUE(content.starts_with(login_env_init_text()));
    EXPECT_NE(content.find("f1 ()"), std::string::npos);
    EXPECT_EQ(login_shell_launch(), first);

    struct utimbuf later {
        2000000000, 2000000000
    };
    ::utime((m_home / ".bashrc").c_str(), &later);
    auto second = login_shell_launch();
    ASSERT_EQ(second.env.size(), 1u);
    EXPECT_NE(second.env[0].second, first.env[0].second);
}

TEST_F(LoginShellTest, NoDefinitionsMeansNoBashEnv)
{
    write_text(m_home / ".bashrc", "unset -f $(compgen -A function); unalias -a\n");
    EXPECT_TRUE(login_shell_launch().env.empty());
}

TEST_F(LoginShellTest, KelvraBaseIsFoundByWalkingUpFromTheCommandFolder)
{
    write_text(m_home / ".bashrc", "f1() { :; }\n");
    std::filesystem::create_directories(m_project / "K.Elvra.Desktop" / "src");
    auto a = project_args("echo \"$KELVRA_BASE\"");
    a.cwd = "K.Elvra.Desktop/src";
    auto r = run_bash_process(a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, m_project.string() + "\n");
}

TEST_F(LoginShellTest, ABlockingBashrcIsCutOffAndCommandsStillRun)
{
    // A sleep of its own: another run of this suite on the machine has the same bashrc.
    auto const sleeper = "sleep 600." + std::to_string(::getpid());
    write_text(m_home / ".bashrc", sleeper + "\n");
    auto r = run_bash_process(project_args("echo still-runs"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, "still-runs\n");
    auto const probe = "pgrep -f '^" + sleeper + "$' >/dev/null";
    EXPECT_TRUE(eventually([&] { return std::system(probe.c_str()) != 0; }));
    // The failure is kept for the run: no second ten-second wait.
    auto again = run_bash_process(project_args("echo again"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->stdout_text, "again\n");
}

} // namespace
