/*
 * Opens, focuses and lists webview windows by label, and passes settings addresses to the
 * operating system. The three window functions stop with an error before touching the app when no
 * window operations are installed. Opening a window also needs a WindowMgrState managed by the
 * app, whose shared counter supplies the label that later focusing and listing go by.
 */
#include <os_ui/desktop.hpp>
#include <os_ui/dictation.hpp>
#include <os_ui/platform.hpp>
#include <os_ui/window_geometry.hpp>
#include <os_ui/window_mgmt.hpp>

#include <fmt/format.h>

namespace zv::os_ui {

namespace {

Result<WindowOps const*> ops_or_error()
{
    auto const* ops = window_ops();
    if (!ops)
        return make_error(k_no_display);
    return ops;
}

} // namespace

Result<std::string> open_new_chat_window(shell::App& app)
{
    // Called for its error alone: without a display the function ends before a number is taken.
    TRY(ops_or_error());
    auto state = app.state<WindowMgrState>();
    if (!state)
        return make_error("window manager state missing");
    // fetch_add returns the value before the increment, so a counter at 2 gives "conv-2" and
    // leaves 3. A failed creation still spends its number.
    auto n = state->next.fetch_add(1);
    shell::WindowConfig config;
    config.label = fmt::format("conv-{}", n);
    config.title = fmt::format("Zentrova Desktop — {}", n);
    config.url = "index.html";
    auto placed = new_chat_window_geometry(source_window_geometry(app));
    config.x = placed.x;
    config.y = placed.y;
    config.width = placed.width;
    config.height = placed.height;
    auto window = app.create_window(config);
    if (!window)
        return make_error("build webview window: " + window.error().message);
    // Chat windows get the focus return only; their microphone keeps the web view's prompt.
    if (auto platform = desktop_platform())
        platform->install_webview_hooks(**window);
    notify_webview_birth(config.label);
    return config.label;
}

Result<void> focus_chat_window(shell::App& app, std::string const& label)
{
    TRY(ops_or_error());
    auto window = app.window(label);
    if (!window)
        return make_error(fmt::format("no webview window with label '{}'", label));
    if (auto shown = window->show(); !shown)
        return make_error("show: " + shown.error().message);
    if (auto focused = window->set_focus(); !focused)
        return make_error("set_focus: " + focused.error().message);
    return {};
}

Result<std::vector<ChatWindowInfo>> list_chat_windows(shell::App& app)
{
    auto const* ops = TRY(ops_or_error());
    std::vector<ChatWindowInfo> out;
    for (auto const& label : app.window_labels()) {
        // A label whose window can no longer be found is skipped, so it does not fail the whole
        // list.
        auto window = app.window(label);
        if (!window)
            continue;
        ChatWindowInfo info { label };
        info.title = window->title().value_or("");
        info.focused = ops->has_focus(*window).value_or(false);
        out.push_back(std::move(info));
    }
    return out;
}

bool is_os_settings_url(std::string const& url)
{
    // The comparison is case-sensitive and starts at the first character, so a leading space is
    // refused.
    return url.starts_with("ms-settings:") || url.starts_with("x-apple.systempreferences:");
}

Result<void> open_os_settings_url(std::string const& url)
{
    // Checked before the display, so a refused address gets the same error with or without one.
    if (!is_os_settings_url(url))
        return make_error(fmt::format("open_os_settings_url: scheme non autorisé ({})", url));
    auto const* ops = TRY(ops_or_error());
    return ops->open_with_scheme_handler(url);
}

} // namespace zv::os_ui
