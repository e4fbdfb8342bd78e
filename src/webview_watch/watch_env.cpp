#include <webview_watch/watch_env.hpp>

#include <freeze_blackbox/freeze_blackbox.hpp>
#include <freeze_blackbox/webcontent_scan.hpp>
#include <park_events/journal.hpp>
#include <webview_watch/heartbeat_journal.hpp>

#include <core/paths.hpp>

#include <fmt/format.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace zv::webview_watch {

namespace {

class AppWatchEnv final : public WatchEnv {
public:
    AppWatchEnv(shell::App& app, recovery::RecoveryControllerOptions recovery)
        : m_app(app)
        , m_recovery(std::move(recovery))
    {
    }

    uint64_t now_ms() override { return now_unix_ms(); }
    MonoClock::time_point now_mono() override { return MonoClock::now(); }
    bool post_to_main(std::function<void()> task) override
    {
        m_app.run_on_main(std::move(task));
        return true;
    }
    bool window_exists(std::string const& label) override { return m_app.window(label) != nullptr; }
    Result<void> destroy_window(std::string const& label) override
    {
        auto window = m_app.window(label);
        if (!window)
            return make_error(fmt::format("window `{}` not found", label));
        return window->close();
    }
    Result<void> reload_main() override
    {
        auto main = m_app.window("main");
        if (!main)
            return make_error("window `main` not found");
        return main->reload();
    }
    void record(std::string const& event, nlohmann::json detail) override { park_events::record_park_event(event, std::move(detail)); }
    void start_freeze_sample(std::string const& trigger, nlohmann::json detail) override { freeze_blackbox::start_freeze_sample(trigger, std::move(detail)); }
    void start_recovery_controller(std::shared_ptr<std::atomic<uint64_t>> posted, std::shared_ptr<std::atomic<uint64_t>> answered, uint64_t posted_at) override
    {
        auto options = m_recovery;
        if (!options.stall_holds)
            options.stall_holds = [posted, answered, posted_at] { return check_recovery_offer_overdue(*posted, *answered, posted_at, now_unix_ms()).first; };
        if (!options.record)
            options.record = park_events::make_park_event_sink();
        recovery::start_recovery_assistant_controller({ posted, answered }, posted_at, std::move(options));
    }
    void terminate_process(uint32_t pid) override
    {
        // The registry is a second old at most; a pid that no longer names a web process of ours
        // (ended, its number reused) is left alone.
        auto self = static_cast<uint32_t>(::getpid());
        auto ours = freeze_blackbox::find_descendants_named("/proc", self, freeze_blackbox::k_web_process_comm);
        if (std::any_of(ours.begin(), ours.end(), [pid](freeze_blackbox::ProcStat const& p) { return p.pid == pid; }))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    Result<void> write_heartbeat_journal(nlohmann::json const& counters, uint64_t ts_ms, bool append, bool force) override
    {
        return webview_watch::write_heartbeat_journal(counters, ts_ms, append, force);
    }

private:
    shell::App& m_app;
    recovery::RecoveryControllerOptions m_recovery;
};

} // namespace

std::unique_ptr<WatchEnv> app_watch_env(shell::App& app, recovery::RecoveryControllerOptions recovery)
{
    return std::make_unique<AppWatchEnv>(app, std::move(recovery));
}

} // namespace zv::webview_watch
