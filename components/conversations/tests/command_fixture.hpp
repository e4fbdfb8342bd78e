/*
 * Gives command tests an application built on a recording host, with its data under a temporary
 * folder and the conversation commands bound to a table. Tests send a command name and a JSON body
 * through the binder and read back the answer. The background indexer is drained after each test,
 * and other tests can call the same wait directly.
 */
#pragma once
#include <conversations/commands.hpp>
#include <conversations/indexer.hpp>

#include "temp_dir.hpp"

#include <core/json.hpp>
#include <shell/app.hpp>
#include <shell/command/binder.hpp>
#include <shell/testing/test_host.hpp>

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace zv::conversations::test_support {

using shell::testing::Answer;
using shell::testing::TableBinder;

// Waits until the indexer has nothing pending and is not working.
inline void wait_for_indexer_idle()
{
    // Generous: a job the index was busy for waits its back-off before it runs again.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Passing the deadline is not reported: the function just returns, so a caller that depends on
    // idleness must check its own results.
    while (std::chrono::steady_clock::now() < deadline) {
        auto [pending, busy] = indexer_backlog();
        if (pending == 0 && !busy)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class CommandTest : public ::testing::Test {
protected:
    // The environment is set before the application is built, so that anything resolved from it
    // during the build already points into the temporary folder.
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", (temp.path / "data").c_str(), 1);
        ::setenv("HOME", (temp.path / "home").c_str(), 1);
        ::unsetenv("APPDATA");
        shell::Context context;
        context.config.identifier = "com.example.conv";
        auto built = shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>());
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
        folder = temp.path / "data" / "com.example.conv" / "conversations";
        bind_commands(binder);
        set_coalesce_ms(0);
    }
    // Runs before the fixture's members are destroyed, so queued index work can finish while the
    // folder and the application still exist.
    void TearDown() override { wait_for_indexer_idle(); }

    Answer call(std::string const& name, std::string body) { return shell::testing::call_bound(binder, *app, name, std::move(body)); }

    // Failures are recorded without ending the test; a payload that does not parse comes back as a
    // default Value.
    json::Value ok_value(std::string const& name, std::string body)
    {
        auto a = call(name, std::move(body));
        EXPECT_TRUE(a.ok) << name << ": " << a.payload;
        auto v = json::parse(a.payload);
        EXPECT_TRUE(v) << a.payload;
        return v ? *v : json::Value();
    }

    static std::string quoted(std::string const& s)
    {
        std::string out;
        json::append_quoted(out, s);
        return out;
    }

    // Declared first and therefore destroyed last, after the application that uses the folder.
    TempDir temp;
    std::unique_ptr<shell::App> app;
    std::filesystem::path folder;
    TableBinder binder;
};

} // namespace zv::conversations::test_support
