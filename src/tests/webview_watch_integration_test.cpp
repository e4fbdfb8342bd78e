// The watch in the real shell's headless host: a blocked main thread is recorded,
// snapshotted, handed to the recovery assistant once, and released on its own (8 s, so that
// the 5 s hand-off falls inside the block whatever the phase of the one-second tick). No content
// process is registered without a display, so nothing is shot.
#include <webview_watch/watch_env.hpp>
#include <webview_watch/webview_watch.hpp>

#include <core/fs.hpp>
#include <shell/app.hpp>
#include <shell/capabilities.hpp>
#include <shell/headless_host.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zv::webview_watch {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

std::vector<nlohmann::json> park_events(fsys::path const& home)
{
    std::vector<nlohmann::json> out;
    std::ifstream in(home / ".kelvra" / "park-events.jsonl");
    for (std::string line; std::getline(in, line);)
        if (auto v = nlohmann::json::parse(line, nullptr, false); !v.is_discarded())
            out.push_back(std::move(v));
    return out;
}

TEST(WebviewWatchHeadless, ABlockedMainThreadIsRecordedHandedOverAndReleased)
{
    auto home = fsys::temp_directory_path() / ("zv-watch-int-" + std::to_string(::getpid()));
    fsys::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::unsetenv("APPDATA");
    // The recovery child: records its arguments, then reads until the parent lets it go.
    auto child = home / "recovery-child.sh";
    std::ofstream(child) << "#!/bin/sh\necho \"$@\" > " << (home / "child-args").string() << "\nexec cat >/dev/null\n";
    ::chmod(child.c_str(), 0755);

    shell::Context context;
    context.config.identifier = "com.example.watch-test";
    auto caps = shell::Capabilities::parse(R"({"scopes":{},"globalScopes":{},"capabilities":[]})", {});
    ASSERT_TRUE(caps);
    context.capabilities = std::make_shared<shell::Capabilities const>(std::move(*caps));
    shell::AppBuilder builder;
    builder.invoke_handler([](shell::Invoke&&) { return false; });
    auto built = builder.build(std::move(context), shell::make_headless_host());
    ASSERT_TRUE(built) << built.error().message;
    auto app = std::move(*built);
    std::thread loop([&] { app->host().run_loop(*app); });

    auto watch = std::make_shared<WebviewWatch>();
    app->manage(watch);
    recovery::RecoveryControllerOptions recovery;
    recovery.executable = child;
    recovery.parent_args = std::vector<std::string> {};
    recovery.exit_process = [] { };
    ASSERT_TRUE(start_webview_watch(*app, recovery));
    // The page booted: its offer is acknowledged, so the gate does not hold the hand-off back.
    auto env = app_watch_env(*app);
    ASSERT_TRUE(handle_boot_signal(*env, *watch, { { "op", "begin" }, { "boot_id", "b" } }, env->now_ms()));
    ASSERT_TRUE(handle_boot_signal(*env, *watch, { { "op", "ack" }, { "boot_id", "b" }, { "generation", 1u } }, env->now_ms()));

    app->run_on_main([] { std::this_thread::sleep_for(8s); });
    auto names = [&] {
        std::vector<std::string> out;
        for (auto const& e : park_events(home))
            out.push_back(e["event"]);
        return out;
    };
    // Where a stack tool is installed the snapshot samples this process, stopping it meanwhile:
    // wait for both records with a bound no loaded machine reaches.
    auto deadline = std::chrono::steady_clock::now() + 120s;
    auto done = [&] {
        auto seen = names();
        return std::ranges::count(seen, "mainthread_unblocked") > 0 && std::ranges::count(seen, "freeze_snapshot") > 0;
    };
    while (std::chrono::steady_clock::now() < deadline && !done())
        std::this_thread::sleep_for(100ms);
    auto seen = names();
    EXPECT_EQ(std::ranges::count(seen, "mainthread_blocked"), 1);
    EXPECT_EQ(std::ranges::count(seen, "recovery_assistant_offered"), 1) << "the recovery child was started once";
    EXPECT_TRUE(fsys::exists(home / "child-args"));
    EXPECT_EQ(std::ranges::count(seen, "freeze_snapshot"), 1);
    size_t folders = 0;
    for (auto const& e : fsys::directory_iterator(home / ".kelvra" / "freeze"))
        folders += fsys::exists(e.path() / "context.json");
    EXPECT_EQ(folders, 1u);
    for (auto const& e : park_events(home))
        if (e["event"] == "mainthread_unblocked") {
            EXPECT_EQ(e["detail"]["freed_by"], "seul");
        }

    app->host().quit();
    loop.join();
    fsys::remove_all(home);
}

} // namespace
} // namespace zv::webview_watch
