/*
 * Gives each test its own application, built on a recording host in temporary folders, and helpers
 * to call commands, reach the store and collect events. `SetUp` must finish before any helper is
 * used, since they all depend on the application or the host it creates.
 */
#pragma once
// The real session-state commands bound through the component's table, on a temporary
// application data folder and home, with the events the windows would receive.
#include <session_state/commands.hpp>
#include <session_state/doc_format.hpp>

#include "temp_home.hpp"

#include <shell/app.hpp>
#include <shell/command/binder.hpp>
#include <shell/testing/test_host.hpp>

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zv::session_state::testing {

class CommandFixture : public ::testing::Test {
protected:
    // The environment is set before the application is built, so that its folders are resolved
    // inside the temporary one and not in the user's own.
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", (temp.path / "data").c_str(), 1);
        ::setenv("HOME", (temp.path / "home").c_str(), 1);
        ::unsetenv("APPDATA");
        zv::shell::Context context;
        context.config.identifier = "com.example.sstate";
        auto owned = std::make_unique<zv::shell::testing::RecordingHost>();
        // The plain pointer is kept because ownership moves into the build on the next line. It is
        // for reading events while the application lives.
        host = owned.get();
        auto built = zv::shell::AppBuilder().build(std::move(context), std::move(owned));
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
        bind_commands(binder);
    }

    zv::shell::testing::Answer call(std::string const& name, std::string body)
    {
        return zv::shell::testing::call_bound(binder, *app, name, std::move(body));
    }
    // The answer of a command that must succeed, as JSON.
    nlohmann::json reply(std::string const& name, nlohmann::json const& args)
    {
        // A failed command is reported here and gives a null JSON, so the test goes on to its own
        // checks.
        auto answer = call(name, args.dump());
        EXPECT_TRUE(answer.ok) << name << " " << args.dump() << ": " << answer.payload;
        return answer.ok ? answer.value() : nlohmann::json();
    }

    SessionStateService& service() { return *session_state_service(*app); }
    SessionStateStore const& store() { return service().store(); }
    std::filesystem::path data_dir() { return app->app_data_dir(); }
    std::filesystem::path state_dir() { return data_dir() / "session_state"; }

    void put(SessionStateDoc const& doc, std::string const& conv_id)
    {
        // Writes straight to the store, without a command. A failed assertion leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE(store().save_session_state(doc, conv_id));
    }
    SessionStateDoc fresh(std::string const& conv_id) { return store().new_session_state_doc(conv_id); }

    // The events sent so far as (name, payload), and forgets them.
    std::vector<std::pair<std::string, nlohmann::json>> take_events()
    {
        // The lock covers both the copy and the clearing, so an event sent meanwhile is neither
        // lost nor taken twice.
        std::lock_guard lock(host->mutex);
        std::vector<std::pair<std::string, nlohmann::json>> out;
        for (auto const& sent : host->events)
            out.emplace_back(sent.event, nlohmann::json::parse(sent.payload));
        host->events.clear();
        return out;
    }

    static std::string slurp(std::filesystem::path const& path) { return testing::slurp(path); }

    // Declared first and so destroyed last: the folder outlives the application that uses it.
    TempDir temp;
    zv::shell::testing::RecordingHost* host { nullptr };
    std::unique_ptr<zv::shell::App> app;
    zv::shell::testing::TableBinder binder;
};

} // namespace zv::session_state::testing
