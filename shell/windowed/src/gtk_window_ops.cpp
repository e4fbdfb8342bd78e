#include <shell/gtk_window_ops.hpp>
#include <shell/windowed_host.hpp>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

namespace zv::shell {

namespace {

using os_ui::Rect;
using os_ui::RgbaImage;

// Runs `query` on the main thread with the window's top level and answers its value: at once on
// the main thread, else waiting a bounded time (a window dying meanwhile never answers).
template<typename T>
Result<T> on_window(Window& window, std::function<Result<T>(GtkWindow*)> query)
{
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    TRY(with_webview(window, [promise, query = std::move(query)](WebKitWebView*, GtkWindow* top) { promise->set_value(query(top)); }));
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return make_error(fmt::format("window `{}` did not answer", window.label()));
    return future.get();
}

GdkWindow* realized(GtkWindow* top)
{
    return gtk_widget_get_realized(GTK_WIDGET(top)) ? gtk_widget_get_window(GTK_WIDGET(top)) : nullptr;
}

std::optional<Rect> work_area(Window& window)
{
    auto area = on_window<Rect>(window, [](GtkWindow* top) -> Result<Rect> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(top));
        GdkMonitor* monitor = nullptr;
        if (auto* gdk = realized(top))
            monitor = gdk_display_get_monitor_at_window(display, gdk);
        if (!monitor)
            monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return make_error("no monitor");
        GdkRectangle r;
        gdk_monitor_get_workarea(monitor, &r);
        return Rect { r.x, r.y, r.width, r.height };
    });
    if (!area)
        return std::nullopt;
    return *area;
}

Result<Rect> outer_frame(Window& window)
{
    return on_window<Rect>(window, [](GtkWindow* top) -> Result<Rect> {
        auto* gdk = realized(top);
        if (!gdk)
            return make_error("window not realized");
        GdkRectangle r;
        gdk_window_get_frame_extents(gdk, &r);
        return Rect { r.x, r.y, r.width, r.height };
    });
}

Result<bool> has_focus(Window& window)
{
    return on_window<bool>(window, [](GtkWindow* top) -> Result<bool> { return gtk_window_is_active(top) != FALSE; });
}

Result<void> resize_outer(Window& window, int width, int height)
{
    return on_window<void>(window, [width, height](GtkWindow* top) -> Result<void> {
        // The size setter measures the client area: take the frame's decorations off.
        int client_w = 0, client_h = 0;
        gtk_window_get_size(top, &client_w, &client_h);
        int extra_w = 0, extra_h = 0;
        if (auto* gdk = realized(top)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            extra_w = std::max(frame.width - client_w, 0);
            extra_h = std::max(frame.height - client_h, 0);
        }
        gtk_window_resize(top, std::max(width - extra_w, 1), std::max(height - extra_h, 1));
        return {};
    });
}

Result<void> move(Window& window, int x, int y)
{
    return on_window<void>(window, [x, y](GtkWindow* top) -> Result<void> {
        gtk_window_move(top, x, y);
        return {};
    });
}

std::optional<RgbaImage> decode_png(std::span<std::uint8_t const> png)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return std::nullopt;
    std::optional<RgbaImage> out;
    bool fed = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
        int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
        int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
        bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        guchar const* src = gdk_pixbuf_read_pixels(pixbuf);
        RgbaImage image { std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h) };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                guchar const* p = src + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
                auto* q = &image.pixels[(static_cast<size_t>(y) * w + x) * 4];
                q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = alpha ? p[3] : 255;
            }
        out = std::move(image);
    }
    g_object_unref(loader);
    return out;
}

Result<void> set_icon(Window& window, RgbaImage const& image)
{
    if (image.width == 0 || image.height == 0 || image.pixels.size() != 4ull * image.width * image.height)
        return make_error("invalid icon image");
    auto bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width) * 4);
    g_bytes_unref(bytes);
    if (!pixbuf)
        return make_error("icon conversion failed");
    // The step may run after a timed-out wait: it holds its own reference.
    std::shared_ptr<GdkPixbuf> held(pixbuf, g_object_unref);
    return on_window<void>(window, [held](GtkWindow* top) -> Result<void> {
        gtk_window_set_icon(top, held.get());
        return {};
    });
}

Result<void> open_with_scheme_handler(std::string const& uri)
{
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return {};
    std::string message = error ? error->message : "no handler";
    if (error)
        g_error_free(error);
    return make_error(fmt::format("aucune application n'ouvre {} : {}", uri, message));
}

constexpr os_ui::WindowOps k_ops {
    work_area,
    outer_frame,
    has_focus,
    resize_outer,
    move,
    decode_png,
    set_icon,
    open_with_scheme_handler,
};

} // namespace

os_ui::WindowOps const* gtk_window_ops() { return &k_ops; }

} // namespace zv::shell
