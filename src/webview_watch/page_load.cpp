#include <webview_watch/page_load.hpp>
#include <webview_watch/watch_env.hpp>

#include <atomic>

namespace zv::webview_watch {

namespace {

// The page-load hook is installed before the application exists; the watch's start hands it over.
std::atomic<shell::App*> g_app { nullptr };

} // namespace

void set_page_load_app(shell::App& app) { g_app = &app; }

void on_main_page_load(shell::Window& window, std::string const&)
{
    auto* app = g_app.load();
    if (!app || window.label() != "main")
        return;
    auto watch = app->state<WebviewWatch>();
    if (!watch)
        return;
    auto env = app_watch_env(*app);
    record_boot_offer_generation(*env, *watch, env->now_ms());
}

} // namespace zv::webview_watch
