// A bare GTK + WebKitGTK program: one shown window loading one page, printing how long after the
// window mapped the page's first text painted (and, with --ready, when the page marks
// `zv-composer-ready`). The floor for the application's own first paint.
#include <shell/first_paint_probe.hpp>

#include <chrono>
#include <string>
#include <cstdio>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

using Clock = std::chrono::system_clock;
Clock::time_point g_mapped;
bool g_was_mapped = false;
bool g_stay = false;
bool g_ready = false;
bool g_painted = false;

gboolean on_map(GtkWidget*, GdkEvent*, gpointer)
{
    g_mapped = Clock::now();
    g_was_mapped = true;
    return FALSE;
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
    auto report = zv::shell::read_probe_report(value, g_mapped);
    bool ready = report.composer;
    std::printf("%s %.1f ms after the window mapped\n", ready ? "composer ready" : "first text painted", g_was_mapped ? report.ms : 0);
    std::fflush(stdout);
    g_painted = g_painted || !ready;
    if (!g_stay && g_painted && (!g_ready || ready))
        gtk_main_quit();
}

} // namespace

int main(int argc, char** argv)
{
    // --stay: keep the page shown after its paint, for a memory figure; --ready: wait for the mark.
    std::string option = argc == 3 ? argv[2] : "";
    if (argc != 2 && !(argc == 3 && (option == "--stay" || option == "--ready"))) {
        std::fprintf(stderr, "usage: bare_webview <page uri> [--stay | --ready]\n");
        return 2;
    }
    g_stay = option == "--stay";
    g_ready = option == "--ready";
    gtk_init(&argc, &argv);
    // The application's web process runs sandboxed; the floor's runs under the same settings.
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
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
