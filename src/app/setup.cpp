#include <media/reply_sound.hpp>
#include <app/hooks.hpp>
#include <app/identity.hpp>
#include <app/temp_sweep.hpp>
#include <app/window_title.hpp>

#include <audio/commands.hpp>
#include <audio/dictation_capture.hpp>
#include <app/boot_threads.hpp>
#include <bug_reporter/bug_reporter_api.hpp>
#include <config/context.hpp>
#include <conversations/commands.hpp>
#include <conversations/indexer.hpp>
#include <crash_reports/crash_reports.hpp>
#include <lifecycle/lifecycle.hpp>
#include <machine_load/machine_load.hpp>
#include <os_ui/desktop.hpp>
#include <os_ui/dictation.hpp>
#include <os_ui/global_shortcuts.hpp>
#include <os_ui/input_monitor.hpp>
#include <park_events/journal.hpp>
#include <telemetry/network_audit.hpp>
#include <timing/backend.hpp>
#include <timing/boot.hpp>
#include <timing/native_spans.hpp>
#include <timing_scope_stats/scope_push.hpp>
#include <tools/shell/tool_process_events.hpp>
#include <unsafe_bash/store.hpp>
#include <webview_watch/webview_watch.hpp>

#include <spdlog/spdlog.h>

#include <app/windowed_module.hpp>

namespace zv::app {

namespace {

void apply_slot_badge(shell::App& app, std::string const& identifier)
{
    auto slot = parse_slot_suffix(identifier);
    if (!slot)
        return;
    auto main = app.window("main");
    if (!main) {
        spdlog::warn("[taskbar_badge] fenêtre 'main' introuvable slot={}", *slot);
        return;
    }
    if (auto badged = os_ui::set_slot_badge_icon(*main, *slot); !badged)
        spdlog::warn("[taskbar_badge] échec slot={}: {}", *slot, badged.error().message);
}

// The web view the boot ping names: WebKitGTK's in a window, none for the headless host's browser.
std::optional<std::string> webkit_version()
{
#if defined(ZV_WEBKIT_VERSION)
    if (windowed_host_active())
        return std::string(ZV_WEBKIT_VERSION);
#endif
    return std::nullopt;
}

void install_park_event_sinks()
{
    tools::set_tools_park_event_sink(park_events::make_park_event_sink());
    os_ui::set_input_monitor_park_event_sink(park_events::make_park_event_sink());
    audio::set_park_event_sink(park_events::make_park_event_sink());
}

} // namespace

Result<void> setup_app(shell::App& app)
{
    auto const& identifier = app.config().identifier;
    export_bridge_env(identifier);
    telemetry::init_network_audit_path(app);
    bug_reporter::start_bug_reporter_api(app);
    // The window operations come before the badge, which sets the icon through them.
    if (windowed_host_active())
        os_ui::set_window_ops(load_windowed_module()->window_ops());
    os_ui::spawn_slot_badge_task();
    apply_slot_badge(app, identifier);
    // The switches are named after the build, which components cannot read themselves.
    unsafe_bash::set_app_identity(app_label(), app_slot_display());
    audio::set_app_label(app_label());
    tools::set_tools_app_handle(app);
    // With a display the user is asked; without one consent stays refused.
    if (windowed_host_active())
        tools::set_consent_prompt(load_windowed_module()->make_consent_prompt(app));
    install_park_event_sinks();
    sweep_startup_temp_files(app);
    media::install_reply_sound_route(app.app_data_dir());
    crash_reports::install_panic_reporter(app);
    conversations::set_span_recorder(timing::record_native_span);
    conversations::set_park_event_sink(park_events::make_park_event_sink());
    conversations::schedule_startup_fts_maintenance(app);
    app.manage(lifecycle::init_lifecycle(app, { std::string(k_version), app_label(), webkit_version() }));
    app.manage(std::make_shared<os_ui::WindowMgrState>(2));
    app.manage(std::make_shared<webview_watch::WebviewWatch>());
    if (auto started = webview_watch::start_webview_watch(app); !started)
        spdlog::warn("[webview_watch] {}", started.error().message);
    // The X11 layer comes first: the shortcuts and the popup reach the desktop through it.
    if (windowed_host_active())
        os_ui::set_desktop_platform(load_windowed_module()->make_desktop_platform());
    os_ui::set_dictation_press_hook(app, audio::start_capture_for_dictation_press);
    os_ui::install_webview_birth_hook([](std::string const&) { });
    os_ui::report_input_monitor_status();
    start_native_crash_scan(app);
    machine_load::start_machine_load_reporter();
    timing::set_build_identity({ app_label(), app_version_tag(), std::string(config::maker_api_base()) });
    timing_scope_stats::start_timing_scope_push(identifier);
    timing::init_timing_store(identifier);
    if (auto main = app.window("main")) {
        set_runtime_window_title(*main);
        os_ui::fit_main_window_to_work_area(*main);
        // A headless window has no web view to grant the microphone to or to focus.
        if (windowed_host_active()) {
            load_windowed_module()->install_webview_hooks(*main);
        }
    }
    app.manage(std::make_shared<os_ui::WinUpdateState>());
    os_ui::register_global_shortcuts(app, parse_slot_suffix(identifier));
    spdlog::info("[boot] zentrova-desktop v{} ready", k_version);
    return {};
}

} // namespace zv::app
