/*
 * Runs the dictation popup from the shortcut press to the window on screen. open_dictation_popup
 * shows a window whose page is ready; otherwise the request stays in show_requested, and a missing
 * window is created by run_creation on the runtime. When the page calls dictation_popup_ready, the
 * waiting request is taken and the popup shown. A placeholder covers the loading time, and the
 * delay since record_press_instant is measured for the page. This state lives in one Popup object,
 * with atomics for the flags and a mutex for each optional value.
 */
#include <os_ui/dictation.hpp>
#include <os_ui/taskbar_badge.hpp>

#include <core/log.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace zv::os_ui {

namespace {

constexpr char const* k_target = "zentrova_desktop::dictation_window";
constexpr char const* k_timing_target = "zentrova_desktop::dictation_popup_timing";
constexpr char const* k_label = "dictation";
constexpr int k_width = 420, k_height = 220;

enum class Theme : std::uint8_t { Auto, Light, Dark };

struct Press {
    std::chrono::steady_clock::time_point at;
    // Whether the press is reported under the "cold" path rather than "warm".
    bool cold;
};

struct Popup {
    std::atomic<Theme> theme { Theme::Auto };
    // Set when the page reports itself, cleared when the window is destroyed; a new window has to
    // report again.
    std::atomic<bool> page_ready { false };
    // Taken with exchange, so that of the opener and the page's ready call only one shows the
    // popup for a request.
    std::atomic<bool> show_requested { false };
    // Set when another application was in front at the press; the next show consumes it.
    std::atomic<bool> lower_main_after_show { false };
    // Held from the posting of a creation until it ends, so that quick presses post only one.
    std::atomic<bool> creating { false };
    std::mutex press_mutex;
    std::optional<Press> press;
    std::mutex placeholder_mutex;
    std::optional<double> placeholder_ms;
    std::mutex timing_mutex;
    // Waits for the first reader: the event sent with a press or the answer of
    // dictation_show_ready.
    std::optional<std::string> pending_timing; // JSON text
    std::atomic<shell::App*> app { nullptr };
    std::atomic<NativeWindow> placeholder_window { 0 };
};

Popup& popup()
{
    static Popup p;
    return p;
}

double ms_since(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count();
}

char const* theme_text(Theme theme)
{
    switch (theme) {
    case Theme::Light:
        return "light";
    case Theme::Dark:
        return "dark";
    default:
        return "auto";
    }
}

void record_placeholder_shown()
{
    auto& p = popup();
    std::optional<Press> press;
    {
        std::lock_guard lock(p.press_mutex);
        // Copied, not taken: record_popup_shown still needs the same press.
        press = p.press;
    }
    if (!press)
        return;
    double ms = ms_since(press->at);
    {
        std::lock_guard lock(p.placeholder_mutex);
        p.placeholder_ms = ms;
    }
    // The path is fixed because a placeholder is put up only when no popup window exists yet.
    logger_for(k_timing_target)->info("[dictation-popup-timing] press_to_placeholder_ms={:.3f} path=cold", ms);
}

// Closes the measurement of one press. The press is taken, so showing the popup again without a
// new press leaves the pending timing as it is. With the placeholder at 80 ms and the popup at 900
// ms after a cold press, the page gets 900, 80 and "cold"; without a placeholder the middle value
// is null.
void record_popup_shown()
{
    auto& p = popup();
    std::optional<Press> press;
    {
        std::lock_guard lock(p.press_mutex);
        press = std::exchange(p.press, std::nullopt);
    }
    if (!press)
        return;
    double ms = ms_since(press->at);
    std::optional<double> placeholder;
    {
        std::lock_guard lock(p.placeholder_mutex);
        placeholder = std::exchange(p.placeholder_ms, std::nullopt);
    }
    nlohmann::ordered_json timing;
    timing["press_to_show_ms"] = ms;
    timing["placeholder_show_ms"] = placeholder ? nlohmann::ordered_json(*placeholder) : nlohmann::ordered_json(nullptr);
    timing["path"] = press->cold ? "cold" : "warm";
    {
        std::lock_guard lock(p.timing_mutex);
        p.pending_timing = timing.dump();
    }
    logger_for(k_timing_target)->info("[dictation-popup-timing] press_to_show_ms={:.3f} path={}", ms, press->cold ? "cold" : "warm");
}

std::optional<std::string> take_pending_timing()
{
    auto& p = popup();
    std::lock_guard lock(p.timing_mutex);
    // Emptied as it is read, so a timing is handed out once.
    return std::exchange(p.pending_timing, std::nullopt);
}

// The order matters: the window is moved before it is shown, so it does not appear elsewhere
// first, and the placeholder goes only afterwards, so the screen is not left empty between the
// two.
void show_dictation_popup(shell::App& app, DesktopPlatform& platform)
{
    auto window = app.window(k_label);
    if (!window)
        return;
    auto& p = popup();
    // The placeholder sits where the user already looks: the popup takes its place.
    if (NativeWindow placeholder = p.placeholder_window.load(); placeholder && platform.placeholder_exists())
        if (auto position = platform.outer_position(placeholder))
            platform.move(*window, position->first, position->second);
    platform.unminimize(*window);
    (void)window->show();
    (void)window->set_focus();
    if (auto native = platform.native_window(*window))
        platform.restore_and_activate(native);
    // "main" goes to the bottom only if it is visible and the press came from another application.
    // The exchange clears the flag even when nothing is lowered.
    if (p.lower_main_after_show.exchange(false)) {
        auto main = app.window("main");
        if (main && main->is_visible().value_or(false))
            if (auto native = platform.native_window(*main))
                platform.lower(native);
    }
    platform.destroy_placeholder();
    p.placeholder_window = 0;
    // Last, so that the measured time covers the whole show.
    record_popup_shown();
}

// The timing, then the press: the page never sees a press it cannot place.
void deliver_press(shell::App& app)
{
    if (auto timing = take_pending_timing())
        app.emit_to(k_label, "dictation-popup:open-timing", *timing);
    // The payload is JSON text, hence the inner quotes.
    app.emit_to(k_label, "global-shortcut:dictation", "\"pressed\"");
}

Rgb placeholder_colour(shell::App& app, DesktopPlatform& platform)
{
    std::optional<bool> main_is_dark;
    // The theme of "main" is asked for only under Auto; a fixed choice decides the colour alone.
    if (popup().theme.load() == Theme::Auto)
        if (auto main = app.window("main"))
            main_is_dark = platform.prefers_dark(*main);
    return placeholder_background(theme_text(popup().theme.load()), main_is_dark);
}

// The placeholder with the executable's own icon.
std::expected<NativeWindow, PlaceholderFailure> show_placeholder(shell::App& app, DesktopPlatform& platform)
{
    return platform.show_placeholder(placeholder_colour(app, platform), k_width, k_height, embedded_icon_png());
}

// Creates the window hidden; it comes up through show_dictation_popup once the page is ready or
// asks for it.
Result<std::shared_ptr<shell::Window>> create_popup_window(shell::App& app, DesktopPlatform& platform)
{
    shell::WindowConfig config;
    config.label = k_label;
    // The theme travels in the address because dictation_set_theme sends its event only to a
    // window that already exists.
    config.url = fmt::format("dictation.html?front=0&theme={}", theme_text(popup().theme.load()));
    config.title = "Dictée — Zentrova";
    config.width = k_width;
    config.height = k_height;
    config.min_width = 320;
    config.min_height = 160;
    config.decorations = false;
    config.transparent = true;
    config.visible = false;
    config.center = true;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.shadow = false;
    auto window = TRY(app.create_window(config));
    platform.install_webview_hooks(*window);
    notify_webview_birth(k_label);
    return window;
}

// Runs later than the request that posted it, so it looks for the window again before creating
// one. Without bring_to_front the popup is loaded hidden and no placeholder is shown.
void run_creation(shell::App& app, bool bring_to_front)
{
    auto& p = popup();
    auto platform = desktop_platform();
    if (!app.window(k_label) && platform) {
        if (bring_to_front) {
            // A placeholder still standing is reused with the handle stored for it.
            bool existed = platform->placeholder_exists();
            auto shown = existed ? std::expected<NativeWindow, PlaceholderFailure>(p.placeholder_window.load())
                                 : show_placeholder(app, *platform);
            if (shown) {
                if (*shown)
                    p.placeholder_window = *shown;
                record_placeholder_shown();
            } else {
                using Step = PlaceholderFailure::Step;
                // A failed placeholder is only logged; the popup is created all the same.
                auto step = shown.error().step;
                logger_for("zentrova_desktop::dictation_placeholder")
                    ->warn("[dictation-placeholder] {}: {}",
                        step == Step::DecodeIcon ? "decode icon" : step == Step::Icon ? "icon" : "create", shown.error().message);
            }
        }
        if (auto created = create_popup_window(app, *platform); !created) {
            logger_for(k_target)->info("[dictation_window] create: {}", created.error().message);
            // No page will come to replace the placeholder, so it is removed here.
            platform->destroy_placeholder();
            p.placeholder_window = 0;
        }
    }
    // Reached whether the creation worked or not, so a later press can try again.
    p.creating = false;
}

} // namespace

Rgb placeholder_background(std::string_view choice, std::optional<bool> main_is_dark)
{
    // "light" and "dark" win outright. Other choices follow the main window, and an unknown answer
    // counts as light: "auto" with true is dark, "auto" with none is light.
    bool dark = choice == "dark" || (choice != "light" && main_is_dark.value_or(false));
    return dark ? Rgb { 0x0C, 0x10, 0x1C } : Rgb { 0xD5, 0xDE, 0xEB };
}

// Starts the clock for a press, replacing one that was not shown yet. The old placeholder time is
// dropped as well, or it would be reported with the new press.
void record_press_instant(bool cold)
{
    auto& p = popup();
    {
        std::lock_guard lock(p.press_mutex);
        p.press = Press { std::chrono::steady_clock::now(), cold };
    }
    std::lock_guard lock(p.placeholder_mutex);
    p.placeholder_ms.reset();
}

void open_dictation_popup(shell::App& app, bool bring_to_front)
{
    auto platform = desktop_platform();
    if (!platform)
        return;
    auto& p = popup();
    p.app = &app;
    auto window = app.window(k_label);
    if (bring_to_front) {
        bool visible = window && window->is_visible().value_or(false);
        // Asked before anything is shown, since showing the popup changes the foreground. With the
        // popup hidden or absent the press is an opening and fixes the return target; with it
        // visible only a candidate is noted.
        p.lower_main_after_show = capture_return_target(*platform, !visible);
        p.show_requested = true;
    }
    if (window) {
        // page_ready is tested first: while the page is still loading, the request is left in
        // place for dictation_popup_ready to take.
        if (p.page_ready && p.show_requested.exchange(false)) {
            show_dictation_popup(app, *platform);
            deliver_press(app);
        }
        return;
    }
    // A creation is already under way; show_requested, set above, still brings the popup up when
    // its page is ready.
    if (p.creating.exchange(true))
        return;
    // The task holds `app` by reference, so the application must outlive it.
    app.runtime().post([&app, bring_to_front] { run_creation(app, bring_to_front); });
}

void on_dictation_window_event(shell::Window& window, shell::WindowEvent& event)
{
    if (window.label() != k_label)
        return;
    auto& p = popup();
    if (event.kind == shell::WindowEventKind::CloseRequested) {
        // Closing only hides the popup: the page stays loaded and the next press can show it
        // without a new creation.
        event.prevent_close = true;
        auto* app = p.app.load();
        auto platform = desktop_platform();
        if (app && platform)
            return_to_previous_app(*app, *platform);
        (void)window.hide();
    } else if (event.kind == shell::WindowEventKind::Destroyed) {
        p.page_ready = false;
    }
}

// The page's side of the handshake. With no request waiting, as after a hidden preload, it only
// marks the page ready.
Result<void> dictation_popup_ready(shell::App& app)
{
    auto platform = desktop_platform();
    if (!platform)
        return make_error(k_no_display);
    auto& p = popup();
    p.app = &app;
    p.page_ready = true;
    if (app.window(k_label) && p.show_requested.exchange(false)) {
        show_dictation_popup(app, *platform);
        deliver_press(app);
    }
    return {};
}

// Shows the popup without looking at page_ready or show_requested, and returns the timing as the
// answer instead of sending it as an event.
Result<std::optional<std::string>> dictation_show_ready(shell::App& app)
{
    auto platform = desktop_platform();
    if (!platform)
        return make_error(k_no_display);
    if (app.window(k_label))
        show_dictation_popup(app, *platform);
    return take_pending_timing();
}

Result<void> dictation_window_hide(shell::App& app)
{
    if (!desktop_platform())
        return make_error(k_no_display);
    if (auto window = app.window(k_label))
        (void)window->hide();
    return {};
}

Result<void> dictation_set_theme(shell::App& app, std::string const& choice)
{
    Theme theme;
    if (choice == "auto")
        theme = Theme::Auto;
    else if (choice == "light")
        theme = Theme::Light;
    else if (choice == "dark")
        theme = Theme::Dark;
    else
        return make_error("thème inconnu : " + choice);
    // Stored even when no popup exists: the next placeholder colour and page address are made from
    // it. An unknown choice has returned before this and changes nothing.
    popup().theme = theme;
    if (app.window(k_label))
        app.emit_to(k_label, "dictation-theme-changed", nlohmann::json(choice).dump());
    return {};
}

// Checks the request and changes nothing on the window. Turning the effect off succeeds before the
// material is looked at, so its name is checked only when `on` is true.
Result<void> dictation_glass_set(shell::App& app, bool on, std::optional<std::string> const& material)
{
    if (!desktop_platform())
        return make_error(k_no_display);
    if (!app.window(k_label))
        return make_error("fenêtre dictation absente");
    if (!on)
        return {};
    // The names the page may send; X11 has no standard blur, so the window stays transparent.
    static constexpr std::string_view k_effects[] = { "appearanceBased", "light", "dark", "mediumLight", "ultraDark",
        "titlebar", "selection", "menu", "popover", "sidebar", "headerView", "sheet", "windowBackground",
        "hudWindow", "fullScreenUI", "tooltip", "contentBackground", "underWindowBackground", "underPageBackground",
        "mica", "micaDark", "micaLight", "tabbed", "tabbedDark", "tabbedLight", "blur", "acrylic" };
    std::string name = material.value_or("hudWindow");
    if (std::ranges::find(k_effects, name) == std::end(k_effects))
        return make_error("matière inconnue « " + name + " » : unknown effect name `" + name + "`");
    return {};
}

} // namespace zv::os_ui
