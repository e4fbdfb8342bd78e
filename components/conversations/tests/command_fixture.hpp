#pragma once
#include <conversations/commands.hpp>
#include <conversations/indexer.hpp>

#include "temp_dir.hpp"

#include <core/json.hpp>
#include <shell/app.hpp>
#include <shell/command/binder.hpp>
#include <shell/host.hpp>

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace zv::conversations::test_support {

class QuietHost final : public shell::Host {
public:
    Result<void> start(shell::App&) override { return {}; }
    Result<std::shared_ptr<shell::Window>> create_window(shell::App&, shell::WindowConfig const&) override
    {
        return make_error("no windows");
    }
    void deliver_event(std::optional<std::string> const&, std::string const&, std::string const&) override { }
    void post_main(std::function<void()> task) override { task(); }
    void run_loop(shell::App&) override { }
    void quit() override { }
};

class TableBinder final : public shell::CommandBinder {
public:
    void attach(std::string_view name, shell::CommandKind kind, Launch launch) override
    {
        kinds[std::string(name)] = kind;
        launchers[std::string(name)] = std::move(launch);
    }
    std::map<std::string, shell::CommandKind> kinds;
    std::map<std::string, Launch> launchers;
};

struct Answer {
    bool ok;
    std::string payload;
};

// Waits until the indexer has nothing pending and is not working.
inline void wait_for_indexer_idle()
{
    for (int i = 0; i < 3000; ++i) {
        auto [pending, busy] = indexer_backlog();
        if (pending == 0 && !busy)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", (temp.path / "data").c_str(), 1);
        ::setenv("HOME", (temp.path / "home").c_str(), 1);
        ::unsetenv("APPDATA");
        shell::Context context;
        context.config.identifier = "com.example.conv";
        auto built = shell::AppBuilder().build(std::move(context), std::make_unique<QuietHost>());
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
        folder = temp.path / "data" / "com.example.conv" / "conversations";
        bind_commands(binder);
        set_coalesce_ms(0);
    }
    void TearDown() override { wait_for_indexer_idle(); }

    Answer call(std::string const& name, std::string body)
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        shell::Invoke invoke;
        invoke.command = name;
        invoke.body.bytes = std::move(body);
        invoke.app = app.get();
        invoke.window_label = "main";
        invoke.reply = shell::Reply([promise](bool ok, std::string payload) { promise->set_value({ ok, payload }); });
        binder.launchers.at(name)(std::move(invoke));
        return future.get();
    }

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

    TempDir temp;
    std::unique_ptr<shell::App> app;
    std::filesystem::path folder;
    TableBinder binder;
};

} // namespace zv::conversations::test_support
