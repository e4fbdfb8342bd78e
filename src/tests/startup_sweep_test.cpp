// The real executable, started on a temporary home: the temporary files of writers that are gone
// leave every folder the back end writes atomically; those of a live writer stay.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string executable()
{
    // Without the variable, the path follows from the test's own: /b/tests/x leads to
    // /b/bin/zentrova-desktop.
    if (char const* bin_dir = std::getenv("ZV_BINARY_DIR"))
        return std::string(bin_dir) + "/bin/zentrova-desktop";
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "zentrova-desktop").string();
}

// Gives the pid of a child that has exited and been reaped. Without the waitpid it would remain a
// zombie, whose pid still counts as existing.
pid_t dead_pid()
{
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

void put(fs::path const& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "partial";
}

TEST(StartupSweep, TemporaryFilesOfGoneWritersLeaveEveryAtomicallyWrittenFolder)
{
    // The pid in the name keeps test processes running side by side out of each other's folders.
    fs::path const root = fs::temp_directory_path() / ("zv-sweep-" + std::to_string(::getpid()));
    fs::path const home = root / "home";
    fs::path const data = root / "xdg" / "com.kelvra.zentrova-desktop";
    fs::path const dot = home / ".kelvra";
    std::string const dead = std::to_string(dead_pid());
    // The test process plays the live writer, since it outlasts the app it starts.
    std::string const live = std::to_string(::getpid());

    // One folder per store, each with its writer's own temporary name.
    struct Fixture {
        fs::path folder;
        // Takes the pid so that one pattern yields both the dead and the live name. A plain
        // function pointer is enough because the lambdas capture nothing.
        std::string (*name)(std::string const& pid);
    };
    // The place of the pid differs between stores: for 4321 the first row gives
    // .store.json.tmp-4321-9f3a, the second session_state__c1.json.4321-0.tmp.
    std::vector<Fixture> const fixtures {
        { data, [](std::string const& pid) { return ".store.json.tmp-" + pid + "-9f3a"; } },
        { data / "session_state", [](std::string const& pid) { return "session_state__c1.json." + pid + "-0.tmp"; } },
        { data / "session_state" / "handover_plans",
            [](std::string const& pid) { return "handover_plan__c1.json." + pid + "-1.tmp"; } },
        { dot, [](std::string const& pid) { return ".shared_api_key.tmp-" + pid + "-4d2"; } },
        { dot / "ke-fix-sessions", [](std::string const& pid) { return "abcdef12.json." + pid + "-2.tmp"; } },
        { dot / "fs_permissions", [](std::string const& pid) { return "0a1b.json.tmp-" + pid + "-77"; } },
        { data / "databases", [](std::string const& pid) { return ".prod.conn.tmp-" + pid + "-3c"; } },
        { data / "databases", [](std::string const& pid) { return "databases.key.new-" + pid + "-1"; } },
        { data / "connectors", [](std::string const& pid) { return ".graph.session.tmp-" + pid + "-5e"; } },
        { home / ".config" / "K.Elvra", [](std::string const& pid) { return "image-generation.key.new-" + pid + "-1"; } },
        { home / ".config" / "K.Elvra", [](std::string const& pid) { return ".image-generation.dpapi.tmp-" + pid + "-8"; } },
    };
    for (auto const& f : fixtures) {
        put(f.folder / f.name(dead));
        put(f.folder / f.name(live));
    }

    // The variables set below are dropped from the copy first, so that none appears twice.
    // XDG_CONFIG_HOME goes as well, which leaves .config under the temporary home as the standard
    // default.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("DISPLAY=")
            && !entry.starts_with("WAYLAND_DISPLAY=") && !entry.starts_with("APPDATA=")
            && !entry.starts_with("XDG_CONFIG_HOME="))
            env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (root / "xdg").string());
    // These pointers reach into the strings of env, which must not change from here until the
    // spawn.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // posix_spawn finds the end of both arrays by their null pointer.
    envp.push_back(nullptr);
    std::string program = executable();
    std::vector<char*> argv { program.data(), nullptr };
    pid_t app = 0;
    // The call returns an error number directly, 0 on success; errno is not used.
    ASSERT_EQ(::posix_spawn(&app, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    auto any_dead_left = [&] {
        for (auto const& f : fixtures)
            if (fs::exists(f.folder / f.name(dead)))
                return true;
        return false;
    };
    // A generous bound for the start, not a measure of it.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops as soon as the last dead file is gone; if one stays, the deadline ends the loop and
    // the checks below name its folder.
    while (any_dead_left() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(app, SIGTERM);
    ::waitpid(app, nullptr, 0);

    // Checked once the app has been reaped, so it can no longer change the folders. The dead files
    // being gone shows that the sweep ran, which gives the surviving live files their meaning.
    for (auto const& f : fixtures) {
        EXPECT_FALSE(fs::exists(f.folder / f.name(dead))) << f.folder;
        EXPECT_TRUE(fs::exists(f.folder / f.name(live))) << f.folder;
    }
    fs::remove_all(root);
}

} // namespace
