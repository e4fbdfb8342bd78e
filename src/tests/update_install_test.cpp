#include <services/session_shutdown.hpp>
#include <services/staged_installer.hpp>
#include <services/update_commands.hpp>

#include <lifecycle/lifecycle.hpp>
#include <os_ui/desktop.hpp>
#include <shell/testing/test_host.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace shell = zv::shell;
namespace services = zv::services;
namespace stdfs = std::filesystem;

namespace {

std::string read_text(stdfs::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process whose standard output the test reads line by line; ended with its owner.
class ReadChild {
public:
    explicit ReadChild(std::vector<std::string> argv)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_out = ::fdopen(fds[0], "r");
    }
    ~ReadChild()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out)
            std::fclose(m_out);
    }
    // The next line without its end; empty when the child ended first.
    std::string line()
    {
        char buffer[512];
        if (!m_out || !std::fgets(buffer, sizeof buffer, m_out))
            return {};
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

private:
    pid_t m_pid { -1 };
    FILE* m_out { nullptr };
};

// Where the stand-in logind can run: a bus daemon and Python with GLib's bindings.
std::optional<std::string> standin_logind_missing()
{
    if (!stdfs::exists("/usr/bin/dbus-daemon"))
        return "dbus-daemon absent (Debian package dbus-daemon)";
    if (std::system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null") != 0)
        return "Python GLib bindings absent (Debian package python3-gi)";
    return std::nullopt;
}

// An application with the update commands, a staged-update state and a lifecycle file of its
// own, in a temporary home whose runtime folder holds the staging folder.
class StagedUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = stdfs::temp_directory_path() / ("zv-update-install-" + std::to_string(::getpid()));
        stdfs::remove_all(root);
        stdfs::create_directories(root / "run");
        stdfs::permissions(root / "run", stdfs::perms::owner_all);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::unsetenv("APPDATA");
        // No test asks the machine's own logind; the ones that need one start a stand-in.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
        shell::Context context;
        context.config.identifier = "com.example.update";
        auto built = shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>());
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
        host = static_cast<shell::testing::RecordingHost*>(&app->host());
        state = std::make_shared<zv::os_ui::WinUpdateState>();
        app->manage(state);

        zv::lifecycle::LifecycleState::Fields fields;
        fields.state_path = root / "lifecycle_state.json";
        fields.persisted.current_boot = zv::lifecycle::BootRecord { .boot_id = "boot-1", .app_version = "1.2.3" };
        app->manage(std::make_shared<zv::lifecycle::LifecycleState>(std::move(fields)));
        services::bind_update_commands(binder);
    }
    void TearDown() override
    {
        app.reset();
        stdfs::remove_all(root);
    }

    // Stages `bytes` as the verified installer of version 2.0.0.
    stdfs::path stage(std::string const& bytes)
    {
        auto folder = services::staging_folder(app->app_data_dir(), app->config().identifier);
        EXPECT_TRUE(folder) << folder.error().message;
        auto path = services::write_staged_installer(*folder, "2.0.0", bytes);
        EXPECT_TRUE(path) << path.error().message;
        std::lock_guard lock(state->mutex);
        state->staged_path = path->string();
        state->staged_sha256 = services::sha256_of(bytes);
        return *path;
    }

    std::string recorder() const { return "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" + (root / "installer-args").string() + "'\n"; }

    stdfs::path root;
    std::unique_ptr<shell::App> app;
    shell::testing::RecordingHost* host { nullptr };
    std::shared_ptr<zv::os_ui::WinUpdateState> state;
    shell::testing::TableBinder binder;
};

TEST_F(StagedUpdate, InstallWithNothingStagedIsRefused)
{
    auto answer = shell::testing::call_bound(binder, *app, "win_update_install", "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "Aucun installeur staged — appeler win_update_stage d'abord.");
}

TEST_F(StagedUpdate, InstallerReplacedAfterItsCheckIsNotStarted)
{
    auto path = stage(recorder());
    std::ofstream(path, std::ios::app) << "echo swapped\n";
    auto answer = shell::testing::call_bound(binder, *app, "win_update_install", "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "spawn installer: installeur modifié depuis sa vérification");
    EXPECT_FALSE(stdfs::exists(root / "installer-args"));
}

// The install ends the process, so it runs in a child of the test.
TEST_F(StagedUpdate, InstallStartsTheInstallerWithTheUpdateFlagsAndExitsCleanly)
{
    stage(recorder());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)shell::testing::call_bound(binder, *app, "win_update_install", "{}");
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The installer outlives the process that started it: wait for its record.
    auto args = root / "installer-args";
    for (int i = 0; i < 400 && read_text(args).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(read_text(args), "/S /UPDATE\n");

    auto persisted = zv::lifecycle::load_persisted_state(root / "lifecycle_state.json");
    EXPECT_EQ(persisted.last_clean_app_version, "1.2.3");
    EXPECT_FALSE(persisted.current_boot);
}

TEST_F(StagedUpdate, MainWindowCloseIsHeldOnceWhileAnUpdateIsStaged)
{
    EXPECT_FALSE(services::hold_close_for_staged_update(*app, "main"));
    stage(recorder());
    EXPECT_FALSE(services::hold_close_for_staged_update(*app, "conv-2"));
    EXPECT_TRUE(host->events.empty());

    EXPECT_TRUE(services::hold_close_for_staged_update(*app, "main"));
    ASSERT_EQ(host->events.size(), 1u);
    EXPECT_EQ(host->events[0].label, "main");
    EXPECT_EQ(host->events[0].event, "zentrova://close-requested");
    EXPECT_EQ(host->events[0].payload, R"({"label":"main"})");

    // A page that never answers cannot keep the window open.
    EXPECT_FALSE(services::hold_close_for_staged_update(*app, "main"));
    EXPECT_EQ(host->events.size(), 1u);
}

// A bus of the test's own with a stand-in logind on it, named by the system bus variable.
struct StandInLogind {
    StandInLogind(stdfs::path const& root, bool preparing)
        : bus({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
              "--address=unix:path=" + (root / "bus").string() })
        , address(bus.line())
        , logind({ "/usr/bin/python3", std::string(ZV_TEST_SOURCE_DIR) + "/tests/standins/logind/logind.py", address,
              preparing ? "true" : "false" })
        , ready(logind.line() == "ready")
    {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ReadChild bus;
    std::string address;
    ReadChild logind;
    bool ready;
};

TEST_F(StagedUpdate, SessionShutdownIsUnknownWithoutASystemBus)
{
    EXPECT_EQ(services::session_preparing_for_shutdown(), std::nullopt);
}

TEST_F(StagedUpdate, InstallWaitsWhileLogindPreparesAShutdownAndRunsOtherwise)
{
    if (auto missing = standin_logind_missing())
        GTEST_SKIP() << *missing;
    stage(recorder());
    auto args = root / "installer-args";
    {
        // Asked in a child, which ends when the install goes through: forked before this process
        // runs any command, so the child has the command pool a process starts with.
        StandInLogind logind(root, false);
        ASSERT_TRUE(logind.ready) << logind.address;
        EXPECT_EQ(services::session_preparing_for_shutdown(), false);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)shell::testing::call_bound(binder, *app, "win_update_install", "{}");
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (int i = 0; i < 400 && read_text(args).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_EQ(read_text(args), "/S /UPDATE\n");
    }
    stdfs::remove(root / "bus");
    stdfs::remove(args);

    // While logind prepares a shutdown the same install answers null, starts nothing and keeps
    // the installer staged for the next close. In a child too: a wrong install would end it.
    StandInLogind logind(root, true);
    ASSERT_TRUE(logind.ready) << logind.address;
    EXPECT_EQ(services::session_preparing_for_shutdown(), true);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto answer = shell::testing::call_bound(binder, *app, "win_update_install", "{}");
        std::lock_guard lock(state->mutex);
        ::_exit(answer.ok && answer.payload == "null" && state->staged_path ? 7 : 8);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stdfs::exists(args));
}

} // namespace
