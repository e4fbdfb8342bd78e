#pragma once
// The real commands on a test application, with the file-fed device and a sped-up engine clock.
#include "capture_engine.hpp"

#include <audio/commands.hpp>
#include <audio/dictation_capture.hpp>

#include <shell/app.hpp>
#include <shell/testing/test_host.hpp>

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace zv::audio::test_support {

using namespace std::chrono_literals;

class EngineTest : public ::testing::Test {
protected:
    // One engine second lasts 10 ms unless a test says otherwise.
    void start(std::string const& input, double time_scale = 100)
    {
        set_engine_time_scale(time_scale);
        shell::Context context;
        context.config.identifier = "com.example.audio";
        auto built = shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>());
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(*built);
        host = static_cast<shell::testing::RecordingHost*>(&app->host());
        bind_commands(binder);
        use_input(input);
        set_app_label("public");
        set_park_event_sink([this](std::string event, nlohmann::json detail) {
            std::lock_guard lock(park_mutex);
            park.push_back({ std::move(event), std::move(detail) });
        });
    }
    void use_input(std::string const& input)
    {
        auto made = make_file_host(input);
        ASSERT_TRUE(made) << made.error().message;
        set_input_host(*made);
    }

    void TearDown() override
    {
        if (!app)
            return;
        auto& control = capture_control();
        control.press_allowed = false;
        control.control_sender.clear_poison();
        (void)call("audio_capture_release");
        control.dormant_prewarm = false;
        wait_until([] { return engine_threads_running() == 0; }, 10s);
        set_park_event_sink({});
        set_engine_time_scale(1);
    }

    shell::testing::Answer call(std::string const& name, std::string body = "{}")
    {
        return shell::testing::call_bound(binder, *app, name, std::move(body));
    }

    // Events sent so far under `name`, their payloads parsed.
    std::vector<nlohmann::json> events(std::string const& name)
    {
        std::lock_guard lock(host->mutex);
        std::vector<nlohmann::json> out;
        for (auto const& e : host->events)
            if (e.event == name)
                out.push_back(nlohmann::json::parse(e.payload));
        return out;
    }
    std::vector<std::string> texts(std::string const& name)
    {
        std::vector<std::string> out;
        for (auto const& v : events(name))
            out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
        return out;
    }
    nlohmann::json device_name() { return nlohmann::json::parse(call("audio_capture_device_name").payload); }

    template<typename F> static bool wait_until(F done, std::chrono::milliseconds limit = 5s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // Sleeps for that many engine seconds.
    static void engine_wait(double seconds)
    {
        std::this_thread::sleep_for(engine_to_real(std::chrono::nanoseconds(int64_t(seconds * 1e9))));
    }

    std::unique_ptr<shell::App> app;
    shell::testing::RecordingHost* host { nullptr };
    shell::testing::TableBinder binder;
    std::mutex park_mutex;
    std::vector<std::pair<std::string, nlohmann::json>> park;
};

} // namespace zv::audio::test_support
