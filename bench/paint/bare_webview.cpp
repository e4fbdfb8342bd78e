// A bare GTK + WebKitGTK program: one shown window loading one page, printing how long after the
// window mapped the page's first text painted. The floor for the application's own first paint.
#include <shell/first_paint_probe.hpp>

#include <chrono>
#include <string>
#include <cstdio>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_mapped;
bool g_was_mapped = false;
bool g_stay = false;

gboolean on_map(GtkWidget*, GdkEvent*, gpointer)
{
    g_mapped = Clock::now();
    g_was_mapped = true;
    return FALSE;
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer)
{
    double ms = g_was_mapped ? std::chrono::duration<double, std::milli>(Clock::now() - g_mapped).count() : 0;
    std::printf("first text painted %.1f ms after the window mapped\n", ms);
    std::fflush(stdout);
    if (!g_stay)
        gtk_main_quit();
}

} // namespace

int main(int argc, char** argv)
{
    // --stay: keep the page shown after its paint, for a memory figure.
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "--stay")) {
        std::fprintf(stderr, "usage: bare_webview <page uri> [--stay]\n");
        return 2;
    }
    g_stay = argc == 3;
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(zv::shell::k_first_paint_probe_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, (std::string("script-message-received::") + zv::shell::k_first_paint_handler).c_str(),
        G_CALLBACK(on_painted), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, zv::shell::k_first_paint_handler);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
