#include <shell/webview_hooks.hpp>

#include <core/log.hpp>

#include <shell/windowed_host.hpp>

#include <cairo.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

namespace zv::shell {

namespace {

constexpr char const* k_focus_target = "zentrova_desktop_webview_permissions::webview_focus";
constexpr char const* k_perms_target = "zentrova_desktop_webview_permissions::webview_permissions";
constexpr char const* k_refocus_key = "zv-refocus-installed";
constexpr char const* k_perms_key = "zv-perms-installed";

void refocus_on_active(GObject* object, GParamSpec*, gpointer data)
{
    GtkWindow* window = GTK_WINDOW(object);
    if (!gtk_window_is_active(window))
        return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED))
        return;
    GtkWidget* view = GTK_WIDGET(data);
    if (!gtk_widget_get_can_focus(view)) {
        zv::logger_for(k_focus_target)->warn("[webview_focus] MoveFocus KO: {}", "the web view cannot take the focus");
        return;
    }
    gtk_widget_grab_focus(view);
}

void refocus_webview_on_activate(std::string const& label, GtkWindow* window, WebKitWebView* view)
{
    if (g_object_get_data(G_OBJECT(window), k_refocus_key)) {
        zv::logger_for(k_focus_target)->info("[webview_focus] focus WebView2 rendu à l'activation ({})", label);
        return;
    }
    // Bound to the web view: the handler goes away with it.
    gulong id = g_signal_connect_object(window, "notify::is-active", G_CALLBACK(refocus_on_active), view, GConnectFlags(0));
    if (id == 0) {
        zv::logger_for(k_focus_target)->warn("[webview_focus] SetWindowSubclass KO ({})", label);
        return;
    }
    g_object_set_data(G_OBJECT(window), k_refocus_key, GINT_TO_POINTER(1));
    zv::logger_for(k_focus_target)->info("[webview_focus] focus WebView2 rendu à l'activation ({})", label);
}

PermissionKind kind_of(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_video_device(media) || webkit_user_media_permission_is_for_display_device(media))
            return PermissionKind::Camera;
        if (webkit_user_media_permission_is_for_audio_device(media))
            return PermissionKind::Microphone;
        return PermissionKind::Unknown;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return PermissionKind::Geolocation;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return PermissionKind::Notifications;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return PermissionKind::ClipboardRead;
    return PermissionKind::Unknown;
}

gboolean on_permission_requested(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
{
    auto kind = kind_of(request);
    zv::logger_for(k_perms_target)->info("[webview_perms] PermissionRequested fired: kind={}", static_cast<int>(kind));
    char const* uri = webkit_web_view_get_uri(view);
    if (!grant_without_prompt(kind, uri ? uri : ""))
        return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
}

void install_mic_auto_grant(WebKitWebView* view)
{
    if (g_object_get_data(G_OBJECT(view), k_perms_key))
        return;
    gulong id = g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_requested), nullptr);
    if (id == 0) {
        zv::logger_for(k_perms_target)->warn("[webview_perms] add_PermissionRequested KO: {}", "signal not connected");
        return;
    }
    g_object_set_data(G_OBJECT(view), k_perms_key, GINT_TO_POINTER(1));
    zv::logger_for(k_perms_target)->info("[webview_perms] micro auto-grant installé (WebView2 PermissionRequested)");
}

cairo_status_t append_png(void* closure, unsigned char const* data, unsigned int length)
{
    auto& out = *static_cast<std::vector<unsigned char>*>(closure);
    out.insert(out.end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

void on_capture_preview_completed(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<PreviewSlot>> slot(static_cast<std::shared_ptr<PreviewSlot>*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) {
        (*slot)->deliver(std::unexpected(fmt::format("CapturePreview failed: {}", error ? error->message : "no image")));
        if (error)
            g_error_free(error);
        return;
    }
    std::vector<unsigned char> png;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        (*slot)->deliver(std::unexpected(fmt::format("PNG encoding: {}", cairo_status_to_string(status))));
        return;
    }
    (*slot)->deliver(std::move(png));
}

} // namespace

bool grant_without_prompt(PermissionKind kind, std::string_view page_uri)
{
    return kind == PermissionKind::Microphone && is_app_page_uri(page_uri);
}

void focus_webview_hwnd(Window& window)
{
    auto visible = window.is_visible();
    if (!visible) {
        zv::logger_for(k_focus_target)->warn("[webview_focus] hwnd indisponible: {}", visible.error().message);
        return;
    }
    std::string label = window.label();
    auto scheduled = with_webview(window, [label](WebKitWebView* view, GtkWindow* top) { refocus_webview_on_activate(label, top, view); });
    if (!scheduled)
        zv::logger_for(k_focus_target)->warn("[webview_focus] with_webview KO: {}", scheduled.error().message);
}

void install_webview_perms_hook(Window& window)
{
    auto scheduled = with_webview(window, [](WebKitWebView* view, GtkWindow*) { install_mic_auto_grant(view); });
    if (!scheduled)
        zv::logger_for(k_perms_target)->warn("[webview_perms] with_webview KO: {}", scheduled.error().message);
}

WebviewHookSet webview_hooks_for_label(std::string_view label)
{
    if (label == "main" || label == "dictation")
        return { true, true };
    if (label.starts_with("conv-") && label.size() > 5
        && label.substr(5).find_first_not_of("0123456789") == std::string_view::npos)
        return { false, true };
    return {};
}

void install_webview_hooks_for_label(Window& window)
{
    auto hooks = webview_hooks_for_label(window.label());
    if (hooks.microphone)
        install_webview_perms_hook(window);
    if (hooks.focus)
        focus_webview_hwnd(window);
}

void capture_webview_preview(std::shared_ptr<PreviewSlot> slot, Window& window)
{
    auto scheduled = with_webview(window, [slot](WebKitWebView* view, GtkWindow*) {
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            on_capture_preview_completed, new std::shared_ptr<PreviewSlot>(slot));
    });
    if (!scheduled)
        slot->deliver(std::unexpected(fmt::format("CapturePreview setup: CoreWebView2: {}", scheduled.error().message)));
}

} // namespace zv::shell
