#include <os_ui/dictation.hpp>
#include <os_ui/global_shortcuts.hpp>

#include <core/log.hpp>

#include <mutex>

namespace zv::os_ui {

namespace {

constexpr char const* k_target = "zentrova_desktop::global_shortcuts";
constexpr char const* k_default_focus = "Control+J";

struct Shortcuts {
    std::mutex focus_mutex;
    std::string focus_accel;
    std::mutex dictation_mutex;
    std::string dictation_accel;
    std::mutex pending_mutex;
    std::optional<std::string> pending_focus_target;
    std::atomic<bool> dictation_held { false };
    std::once_flag hook_once;
    PressHook press_hook;
};

Shortcuts& shortcuts()
{
    static Shortcuts s;
    return s;
}

std::shared_ptr<spdlog::logger> log() { return logger_for(k_target); }

// The window with the keyboard focus, else "main", else the first the shell lists.
std::shared_ptr<shell::Window> pick_focus_target_window(shell::App& app, DesktopPlatform& platform)
{
    auto labels = app.window_labels();
    auto front = platform.foreground().window;
    for (auto const& label : labels) {
        auto window = app.window(label);
        if (window && front && platform.native_window(*window) == front)
            return window;
    }
    if (auto main = app.window("main"))
        return main;
    for (auto const& label : labels)
        if (auto window = app.window(label))
            return window;
    return nullptr;
}

Result<std::string> on_focus_pressed(shell::App& app, DesktopPlatform& platform)
{
    auto& s = shortcuts();
    {
        std::lock_guard lock(s.pending_mutex);
        if (s.pending_focus_target)
            return *s.pending_focus_target;
    }
    auto window = pick_focus_target_window(app, platform);
    if (!window)
        return make_error("no webview window");
    platform.unminimize(*window);
    (void)window->show();
    (void)window->set_focus();
    // The window manager decides whose activation to honour: ask it as a pager would.
    if (auto native = platform.native_window(*window))
        platform.restore_and_activate(native);
    std::string label = window->label();
    // Only a press that reached a page is pending: a target closed meanwhile must not swallow
    // the next presses until a release comes.
    TRY(app.emit_to(label, "global-shortcut:focus", "\"pressed\""));
    if (!app.window(label))
        return make_error("no webview window");
    std::lock_guard lock(s.pending_mutex);
    s.pending_focus_target = label;
    return label;
}

Result<std::string> on_focus_released(shell::App& app, DesktopPlatform& platform)
{
    auto& s = shortcuts();
    std::optional<std::string> label;
    {
        std::lock_guard lock(s.pending_mutex);
        label = std::exchange(s.pending_focus_target, std::nullopt);
    }
    if (!label) {
        auto window = pick_focus_target_window(app, platform);
        if (!window)
            return make_error("no webview window");
        label = window->label();
    }
    TRY(app.emit_to(*label, "global-shortcut:focus", "\"released\""));
    return *label;
}

ShortcutHandler focus_handler(shell::App& app, std::weak_ptr<DesktopPlatform> weak)
{
    return [&app, weak](KeyState state) {
        auto platform = weak.lock();
        if (!platform)
            return;
        if (state == KeyState::Pressed) {
            if (auto done = on_focus_pressed(app, *platform); !done)
                log()->info("[global_shortcuts] press: {}", done.error().message);
        } else if (auto done = on_focus_released(app, *platform); !done) {
            log()->info("[global_shortcuts] release: {}", done.error().message);
        }
    };
}

void on_dictation_pressed(shell::App& app)
{
    auto& s = shortcuts();
    if (s.dictation_held.exchange(true))
        return;
    record_press_instant(app.window("dictation") == nullptr);
    if (s.press_hook) {
        if (auto started = s.press_hook(app); !started)
            log()->warn("[global_shortcuts] capture press-side refusée: {}", started.error().message);
    }
    open_dictation_popup(app, true);
}

void on_dictation_released(shell::App& app)
{
    shortcuts().dictation_held = false;
    if (app.window("dictation"))
        app.emit_to("dictation", "global-shortcut:dictation", "\"released\"");
}

ShortcutHandler dictation_handler(shell::App& app)
{
    return [&app](KeyState state) {
        if (state == KeyState::Pressed)
            on_dictation_pressed(app);
        else
            on_dictation_released(app);
    };
}

Result<void> register_with(DesktopPlatform* platform, std::string const& accel, ShortcutHandler handler)
{
    if (!platform)
        return make_error(k_no_display);
    return platform->register_shortcut(accel, std::move(handler));
}

// One rebind algorithm for both shortcuts; `allow_empty` is the dictation's "none".
Result<void> rebind(std::mutex& mutex, std::string& current, std::string const& next, bool allow_empty, std::function<ShortcutHandler()> make_handler)
{
    std::string previous;
    {
        std::lock_guard lock(mutex);
        previous = current;
    }
    if (next == previous)
        return {};
    auto platform = desktop_platform();
    if (!previous.empty() && platform)
        (void)platform->unregister_shortcut(previous);
    if (allow_empty && next.empty()) {
        std::lock_guard lock(mutex);
        current.clear();
        return {};
    }
    auto registered = register_with(platform.get(), next, make_handler());
    if (registered) {
        std::lock_guard lock(mutex);
        current = next;
        return {};
    }
    std::string note;
    bool restored = !previous.empty() && register_with(platform.get(), previous, make_handler());
    {
        std::lock_guard lock(mutex);
        current = restored ? previous : std::string();
    }
    if (restored)
        note = " ; l'ancien raccourci « " + previous + " » reste actif";
    return make_error("impossible d'enregistrer « " + next + " » : " + registered.error().message
        + " — combinaison invalide ou déjà prise par une autre application" + note);
}

} // namespace

void register_global_shortcuts(shell::App& app, std::optional<std::uint32_t> slot)
{
    if (slot) {
        log()->info("[global_shortcuts] slot parallèle : raccourci global non enregistré (arbitrage mono-propriétaire) — TCR /global-shortcut-press, ou rebind Réglages");
        return;
    }
    auto platform = desktop_platform();
    auto registered = register_with(platform.get(), k_default_focus, platform ? focus_handler(app, platform) : ShortcutHandler());
    if (!registered) {
        log()->warn("[global_shortcuts] failed to register {}", registered.error().message);
        return;
    }
    auto& s = shortcuts();
    std::lock_guard lock(s.focus_mutex);
    s.focus_accel = k_default_focus;
}

void set_dictation_press_hook(shell::App&, PressHook hook)
{
    auto& s = shortcuts();
    std::call_once(s.hook_once, [&] { s.press_hook = std::move(hook); });
}

Result<void> set_global_focus_shortcut(shell::App& app, std::string const& accel)
{
    auto& s = shortcuts();
    return rebind(s.focus_mutex, s.focus_accel, accel, false, [&app] { return focus_handler(app, desktop_platform()); });
}

Result<void> set_global_dictation_shortcut(shell::App& app, std::optional<std::string> const& accel)
{
    auto& s = shortcuts();
    return rebind(s.dictation_mutex, s.dictation_accel, accel.value_or(std::string()), true, [&app] { return dictation_handler(app); });
}

} // namespace zv::os_ui
