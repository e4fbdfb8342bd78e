#include <app/hooks.hpp>

#include <dev_readiness/slot_readiness.hpp>

#include <lifecycle/lifecycle.hpp>
#include <os_ui/dictation.hpp>
#include <os_ui/input_monitor.hpp>
#include <park_events/journal.hpp>
#include <services/update_commands.hpp>
#include <tools/shell/tool_process_events.hpp>

namespace zv::app {

namespace {

using nlohmann::json;

bool lifecycle_step(shell::App& app)
{
    auto state = app.state<lifecycle::LifecycleState>();
    if (!state)
        return false;
    return state->record_clean_shutdown().has_value();
}

json exit_code_json(std::optional<int> code)
{
    return code ? json(*code) : json(nullptr);
}

} // namespace

std::string describe_close_request(shell::Window& window)
{
    auto const& label = window.label();
    if (label == "main" || (label.size() >= 5 && label.starts_with("conv-"))) {
        json detail = json::object();
        detail["label"] = label;
        detail["verdict"] = "not_cmd_w";
        detail["event_present"] = false;
        detail["event_type"] = nullptr;
        detail["has_cmd"] = nullptr;
        detail["has_shift"] = nullptr;
        detail["chars"] = nullptr;
        park_events::record_park_event("close_requested", std::move(detail));
    }
    return "close_requested";
}

void on_window_event_hook(shell::Window& window, shell::WindowEvent& event)
{
    os_ui::on_dictation_window_event(window, event);
    std::string text;
    switch (event.kind) {
    case shell::WindowEventKind::Focused:
        text = event.focused ? "focused:true" : "focused:false";
        break;
    case shell::WindowEventKind::Destroyed:
        text = "destroyed";
        dev_readiness::stop_slot_waiters_of_window(window.label());
        break;
    case shell::WindowEventKind::CloseRequested:
        text = describe_close_request(window);
        break;
    default:
        return;
    }
    os_ui::record_input_window_transition(window.label(), text);
}

void on_run_event(shell::App& app, shell::RunEvent& event)
{
    if (event.kind == shell::RunEventKind::WindowEvent && event.window_event
        && event.window_event->kind == shell::WindowEventKind::CloseRequested && !event.window_event->prevent_close) {
        if (services::hold_close_for_staged_update(app, event.window_label))
            event.window_event->prevent_close = true;
    } else if (event.kind == shell::RunEventKind::ExitRequested) {
        park_events::record_park_event("app_terminate_requested", { { "exit_code", exit_code_json(event.exit_code) } });
        bool clean = lifecycle_step(app);
        park_events::record_park_event("app_terminate_approved",
            { { "exit_code", exit_code_json(event.exit_code) }, { "lifecycle_clean", clean } });
    } else if (event.kind == shell::RunEventKind::Exit) {
        tools::end_shell_processes();
        bool clean = lifecycle_step(app);
        park_events::record_park_event("app_terminate_approved", { { "source", "run_event_exit" }, { "lifecycle_clean", clean } });
        park_events::record_park_event("app_process_exit", { { "status", "normal" } });
    }
}

} // namespace zv::app
