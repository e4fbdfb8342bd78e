#pragma once
// A binder that keeps the handlers it is given and calls them directly: for a component's
// own tests, and tools that run a command without the full table.
//
//   zv::shell::LocalBinder binder;
//   zv::conversations::bind_commands(binder);
//   auto answer = binder.invoke("conv_delete", R"({"convId":"a"})");
//   EXPECT_FALSE(answer.ok);
//   EXPECT_EQ(answer.payload, "...");     // JSON text on success, the error text otherwise
#include <shell/command/binder.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zv::shell {

struct LocalAnswer {
    bool ok { false };
    std::string payload;
};

class LocalBinder final : public CommandBinder {
public:
    void attach(std::string_view name, CommandKind kind, Launch launch) override
    {
        m_entries[std::string(name)] = { kind, std::move(launch) };
    }

    bool has(std::string_view name) const { return m_entries.contains(std::string(name)); }
    CommandKind kind(std::string_view name) const { return m_entries.at(std::string(name)).kind; }

    // Runs the command with `body` (JSON text, or raw bytes) and waits for its one answer.
    LocalAnswer invoke(std::string_view name, std::string body = "{}", bool raw = false, App* app = nullptr, std::string window_label = {}) const
    {
        struct Wait {
            std::mutex mutex;
            std::condition_variable cv;
            bool done { false };
            LocalAnswer answer;
        };
        auto wait = std::make_shared<Wait>();
        Invoke call;
        call.command = std::string(name);
        call.body = { raw, std::move(body) };
        call.app = app;
        call.window_label = std::move(window_label);
        call.reply = Reply([wait](bool ok, std::string payload) {
            std::lock_guard lock(wait->mutex);
            wait->answer = { ok, std::move(payload) };
            wait->done = true;
            wait->cv.notify_all();
        });
        auto it = m_entries.find(call.command);
        if (it == m_entries.end())
            return { false, "Command " + call.command + " not found" };
        it->second.launch(std::move(call));
        std::unique_lock lock(wait->mutex);
        wait->cv.wait(lock, [&] { return wait->done; });
        return wait->answer;
    }

private:
    struct Entry {
        CommandKind kind;
        Launch launch;
    };
    std::map<std::string, Entry> m_entries;
};

} // namespace zv::shell
