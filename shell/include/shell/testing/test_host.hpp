#pragma once
// Test support: a host without windows that records the events it is asked to deliver, and a
// binder that keeps the launchers so tests can call commands by name and wait for the answer.
#include <shell/app.hpp>
#include <shell/command/binder.hpp>
#include <shell/host.hpp>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zv::shell::testing {

// A window that only has its configuration.
class BareWindow final : public Window {
public:
    explicit BareWindow(WindowConfig config)
        : m_config(std::move(config))
    {
    }
    std::string const& label() const override { return m_config.label; }
    Result<std::string> title() const override { return m_config.title; }
    Result<void> set_title(std::string const&) override { return {}; }
    Result<void> show() override { return {}; }
    Result<void> hide() override { return {}; }
    Result<void> set_focus() override { return {}; }
    Result<bool> is_visible() const override { return true; }
    Result<void> close() override { return {}; }
    Result<void> eval(std::string const&) override { return {}; }
    Result<void> reload() override { return {}; }
    WindowConfig const& config() const override { return m_config; }

private:
    WindowConfig m_config;
};

class RecordingHost final : public Host {
public:
    // Without windows unless asked for: then each is a BareWindow.
    explicit RecordingHost(bool with_windows = false)
        : m_with_windows(with_windows)
    {
    }
    Result<void> start(App&) override { return {}; }
    Result<std::shared_ptr<Window>> create_window(App&, WindowConfig const& config) override
    {
        if (!m_with_windows)
            return make_error("no windows");
        return std::shared_ptr<Window>(std::make_shared<BareWindow>(config));
    }
    Result<void> deliver_event(std::optional<std::string> const& label, std::string const& event, std::string const& payload) override
    {
        std::lock_guard lock(mutex);
        events.push_back({ label, event, payload });
        return {};
    }
    void post_main(std::function<void()> task) override { task(); }
    void run_loop(App&) override { }
    void quit() override { }

    struct Sent {
        std::optional<std::string> label;
        std::string event;
        std::string payload;
    };
    std::mutex mutex;
    std::vector<Sent> events;

private:
    bool m_with_windows { false };
};

class TableBinder final : public CommandBinder {
public:
    void attach(std::string_view name, CommandKind kind, Launch launch) override
    {
        kinds[std::string(name)] = kind;
        launchers[std::string(name)] = std::move(launch);
    }
    std::map<std::string, CommandKind> kinds;
    std::map<std::string, Launch> launchers;
};

struct Answer {
    bool ok { false };
    std::string payload;
    nlohmann::json value() const { return nlohmann::json::parse(payload); }
};

// Sends one page call through the application's front door (key, ACL, routing) from `label`.
inline std::future<Answer> start_call(App& app, std::string command, std::string body, std::string label = "main")
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Invoke invoke;
    invoke.command = std::move(command);
    invoke.body.bytes = std::move(body);
    invoke.window_label = std::move(label);
    invoke.reply = Reply([promise](bool ok, std::string payload) { promise->set_value({ ok, std::move(payload) }); });
    app.accept_call(app.invoke_key(), std::move(invoke));
    return future;
}

// The answer, or a failed "no answer" after a time far longer than any answer takes.
inline Answer wait_answer(std::future<Answer>& future, std::chrono::seconds guard = std::chrono::seconds(20))
{
    if (future.wait_for(guard) != std::future_status::ready)
        return { false, "no answer" };
    return future.get();
}

// Calls one bound command and waits for its answer; the call carries `app` and `label` as given.
inline Answer call_bound(TableBinder& binder, std::string const& name, InvokeBody body, App* app = nullptr, std::string label = {})
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Invoke invoke;
    invoke.command = name;
    invoke.body = std::move(body);
    invoke.app = app;
    invoke.window_label = std::move(label);
    invoke.reply = Reply([promise](bool ok, std::string payload) { promise->set_value({ ok, std::move(payload) }); });
    binder.launchers.at(name)(std::move(invoke));
    return future.get();
}

// The same from the window "main" of `app`.
inline Answer call_bound(TableBinder& binder, App& app, std::string const& name, std::string body)
{
    return call_bound(binder, name, { false, std::move(body) }, &app, "main");
}

} // namespace zv::shell::testing
