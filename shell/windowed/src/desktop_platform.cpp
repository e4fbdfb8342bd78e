// Desktop integration's display side: the X11 layer for the desktop at large, GTK for our own
// windows and the placeholder.
#include <shell/desktop_platform.hpp>

#include <shell/webview_hooks.hpp>
#include <shell/windowed_host.hpp>
#include <x11/x11_desktop.hpp>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>

namespace zv::windowed {

namespace {

using namespace std::chrono_literals;

// Runs `step` on the GTK main thread (at once when called there) and waits for its answer.
template<typename T>
std::optional<T> on_main(std::function<T()> step)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto* task = new std::function<void()>([promise, step = std::move(step)] { promise->set_value(step()); });
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
            (*task)();
            return G_SOURCE_REMOVE;
        },
        task);
    if (future.wait_for(2s) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// The window's X id, read on the main thread; 0 when it has none yet.
os_ui::NativeWindow xid_of(shell::Window& window)
{
    auto promise = std::make_shared<std::promise<os_ui::NativeWindow>>();
    auto future = promise->get_future();
    auto scheduled = shell::with_webview(window, [promise](WebKitWebView*, GtkWindow* top) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(top));
        promise->set_value(gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0);
    });
    if (!scheduled || future.wait_for(2s) != std::future_status::ready)
        return 0;
    return future.get();
}

// A window is drawn dark when the application asks for the dark variant or the theme is a dark one
// by name ("Adwaita-dark", "Adwaita:dark").
bool theme_is_dark(GtkSettings* settings)
{
    if (!settings)
        return false;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string theme = name ? name : "";
    g_free(name);
    std::ranges::transform(theme, theme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

class Platform final : public os_ui::DesktopPlatform {
public:
    explicit Platform(std::unique_ptr<x11::Desktop> x)
        : m_x(std::move(x))
    {
    }
    ~Platform() override { destroy_placeholder(); }

    Result<void> register_shortcut(std::string const& accelerator, os_ui::ShortcutHandler handler) override
    {
        return m_x->register_shortcut(accelerator, std::move(handler));
    }
    Result<void> unregister_shortcut(std::string const& accelerator) override { return m_x->unregister_shortcut(accelerator); }
    os_ui::Foreground foreground() override { return m_x->foreground(); }
    bool window_exists(os_ui::NativeWindow window) override { return m_x->window_exists(window); }
    void restore_and_activate(os_ui::NativeWindow window) override { m_x->restore_and_activate(window); }
    void lower(os_ui::NativeWindow window) override { m_x->lower(window); }
    Result<void> type(os_ui::Keystroke keystroke) override { return m_x->type(keystroke); }
    os_ui::NativeWindow native_window(shell::Window& window) override { return xid_of(window); }
    void unminimize(shell::Window& window) override
    {
        (void)shell::with_webview(window, [](WebKitWebView*, GtkWindow* top) { gtk_window_deiconify(top); });
    }
    std::optional<std::pair<int, int>> outer_position(os_ui::NativeWindow window) override { return m_x->outer_position(window); }
    void move(shell::Window& window, int x, int y) override
    {
        (void)shell::with_webview(window, [x, y](WebKitWebView*, GtkWindow* top) { gtk_window_move(top, x, y); });
    }

    std::expected<os_ui::NativeWindow, os_ui::PlaceholderFailure> show_placeholder(
        os_ui::Rgb background, int width, int height, std::span<std::uint8_t const> icon_png) override
    {
        using Failure = os_ui::PlaceholderFailure;
        using Shown = std::expected<os_ui::NativeWindow, Failure>;
        // The image is the executable's own: it outlives the wait.
        auto shown = on_main<Shown>([this, background, width, height, icon_png]() -> Shown {
            if (m_placeholder)
                return 0;
            GError* error = nullptr;
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
            bool decoded = loader && gdk_pixbuf_loader_write(loader, icon_png.data(), icon_png.size(), &error)
                && gdk_pixbuf_loader_close(loader, &error);
            GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
            if (!pixbuf) {
                std::string why = error ? error->message : "image PNG illisible";
                g_clear_error(&error);
                if (loader)
                    g_object_unref(loader);
                return std::unexpected(Failure { Failure::Step::DecodeIcon, why });
            }
            GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
            g_object_unref(loader);
            gtk_window_set_title(GTK_WINDOW(window), "");
            gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
            gtk_window_set_default_size(GTK_WINDOW(window), width, height);
            GdkGeometry geometry {};
            geometry.min_width = 320;
            geometry.min_height = 160;
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
            gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
            gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
            gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
            GdkRGBA colour { background.r / 255.0, background.g / 255.0, background.b / 255.0, 1.0 };
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_widget_override_background_color(window, GTK_STATE_FLAG_NORMAL, &colour);
            G_GNUC_END_IGNORE_DEPRECATIONS
            gtk_widget_set_name(window, "dictation-placeholder");
            gtk_widget_show_all(window);
            m_placeholder = window;
            GdkWindow* gdk = gtk_widget_get_window(window);
            return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
        });
        if (!shown)
            return std::unexpected(Failure { Failure::Step::Create, "the main thread did not answer" });
        return *shown;
    }
    void destroy_placeholder() override
    {
        on_main<bool>([this] {
            if (m_placeholder)
                gtk_widget_destroy(m_placeholder);
            m_placeholder = nullptr;
            return true;
        });
    }
    bool placeholder_exists() override
    {
        return on_main<bool>([this] { return m_placeholder != nullptr; }).value_or(false);
    }
    void install_webview_hooks(shell::Window& window) override { shell::install_webview_hooks_for_label(window); }

    std::optional<bool> prefers_dark(shell::Window& window) override
    {
        auto promise = std::make_shared<std::promise<bool>>();
        auto future = promise->get_future();
        auto scheduled = shell::with_webview(window, [promise](WebKitWebView*, GtkWindow* top) {
            promise->set_value(theme_is_dark(gtk_widget_get_settings(GTK_WIDGET(top))));
        });
        if (!scheduled || future.wait_for(2s) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

private:
    std::unique_ptr<x11::Desktop> m_x;
    GtkWidget* m_placeholder { nullptr }; // main thread only
};

} // namespace

std::shared_ptr<os_ui::DesktopPlatform> make_desktop_platform()
{
    // The toolkit's own connection shows which display the windows are on.
    GdkDisplay* display = gdk_display_get_default();
    char const* name = display ? gdk_display_get_name(display) : nullptr;
    auto opened = x11::Desktop::open(name);
    if (!opened) {
        spdlog::warn("[global_shortcuts] X11 indisponible : {}", opened.error().message);
        return nullptr;
    }
    return std::make_shared<Platform>(std::move(*opened));
}

} // namespace zv::windowed
