/*
 * Runs the application's windows as GTK top-levels, each holding one WebKit web view, and connects
 * their pages to the App object. GTK work belongs to the thread that called start; calls from
 * other threads are queued to it as main-loop tasks. App pages load from the app's own URI scheme
 * through one shared web context, where a path is either an asset or a command whose reply may
 * come later from another thread. Private windows get a web context and a serving callback of
 * their own, and neither the invoke key nor events. start has to come before windows are created,
 * and run_loop then drives GTK until quit.
 */
#include <core/paths.hpp>
#include <shell/first_paint_probe.hpp>
#include <shell/gl_compositing.hpp>
#include <shell/system_font.hpp>
#include <shell/windowed_host.hpp>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <glib-unix.h>

#include <shell/app.hpp>
#include <shell/assets.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <webkit2/webkit2.h>

namespace zv::shell {

namespace {

// A request path that starts with this is a command, the rest of the path being its name:
// `/__ipc/save` calls `save`. Other paths are looked up as assets.
constexpr std::string_view k_ipc_prefix = "/__ipc/";
// A web view carries a plain pointer to its GtkHostWindow under this key, so that a scheme request
// or script message, which brings only the view, can be led back to its window.
constexpr char const* k_window_key = "zv-window";

// Set in Impl::start. Until then it matches no running thread, so on_main_thread answers false and
// tasks are queued.
std::atomic<std::thread::id> g_main_thread;

bool on_main_thread()
{
    return std::this_thread::get_id() == g_main_thread.load();
}

// One-shot callback: returning G_SOURCE_REMOVE drops the source, and GLib then calls delete_task
// on the same pointer. The function is thus freed once, also when the source is removed without
// having run.
gboolean run_task(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

// Always queued, so tasks run in the order they were posted.
void post_to_main(std::function<void()> task)
{
    // GLib dispatches sources of equal priority in the order they were added, which gives the
    // order promised above. The default priority puts tasks ahead of redraws, where the usual idle
    // priority would put them behind.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

// On the main thread the task runs before this returns and so may overtake tasks already queued.
// Code that needs strict order has to use post_to_main.
void run_on_main_now_or_later(std::function<void()> task)
{
    if (on_main_thread())
        task();
    else
        post_to_main(std::move(task));
}

// Gives a quoted JSON string, which the scripts built here also use as a JavaScript literal: `a"b`
// becomes `"a\"b"`. Invalid UTF-8 is replaced, because the default error handler of dump would
// throw on it.
std::string json_text(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string uri_scheme_of(std::string_view uri)
{
    auto colon = uri.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string scheme(uri.substr(0, colon));
    for (auto& c : scheme)
        c = static_cast<char>(g_ascii_tolower(c));
    return scheme;
}

// Only ordinary web and mail addresses go to the system browser; other schemes could start
// arbitrary handlers.
bool opens_externally(std::string_view uri)
{
    auto scheme = uri_scheme_of(uri);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// The address is one argument of its own and no shell is involved, so characters such as `&` or
// `;` in it have no special meaning. The spawn does not wait, so only a failure to start xdg-open
// is reported.
void open_in_system_browser(std::string const& uri)
{
    auto opener = zv::find_program_on_path("xdg-open");
    if (!opener) {
        std::fprintf(stderr, "[shell] cannot open %s in the system browser: xdg-open not found\n", uri.c_str());
        return;
    }
    std::string program = opener->string();
    gchar* argv[] = { program.data(), const_cast<gchar*>(uri.c_str()), nullptr };
    GError* error = nullptr;
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "[shell] cannot open %s in the system browser: %s\n", uri.c_str(), error->message);
        g_error_free(error);
    }
}

// Blocks the calling thread until the stream ends, reading up to 64 KiB at a time. A null stream
// gives an empty string.
std::string read_stream(GInputStream* stream)
{
    std::string out;
    if (!stream)
        return out;
    char buffer[65536];
    for (;;) {
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

void finish_request(WebKitURISchemeRequest* request, int status, std::string body, std::string const& content_type,
    std::vector<std::pair<std::string, std::string>> const& headers)
{
    auto size = static_cast<gint64>(body.size());
    // g_bytes_new copies the body, so the response does not depend on `body` after this function
    // returns.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // Takes ownership of the header object, which is why that one has no unref below.
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Ends the request as a failed load, not as an HTTP answer: the page's fetch is rejected and sees
// neither a status nor a body.
void fail_request(WebKitURISchemeRequest* request, char const* why)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

} // namespace

bool is_app_page_uri(std::string_view uri)
{
    std::string prefix = std::string(k_app_origin) + "/";
    return uri.starts_with(prefix) || uri == k_app_origin;
}

class GtkHostWindow;

// The module that tells each view its web process lives in `web-extensions` beside the
// executable; without it the windows have no sure process, and nothing else changes.
static void set_web_process_module(WebKitWebContext* context)
{
    std::error_code ec;
    // The link leads to the running binary whatever the working directory is. For
    // `/opt/zv/bin/app` the module is looked for in `/opt/zv/bin/web-extensions`.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    auto dir = exe.parent_path() / "web-extensions";
    if (!std::filesystem::exists(dir / "libzv-web-process.so", ec))
        return;
    // The sandboxed web process sees only what it is given.
    webkit_web_context_add_path_to_sandbox(context, dir.c_str(), TRUE);
    // This and the sandbox path count only for web processes started later, so both callers come
    // here before their context loads anything.
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
}

// State behind WindowedHost. It is held by a shared_ptr so that queued tasks can carry a weak_ptr
// and do nothing once the host is gone.
struct WindowedHost::Impl {
    App* app { nullptr };
    WebKitWebContext* app_context { nullptr };
    // Private views waiting for a window of the same label. create_window takes the entry out, so
    // a later window with that label is an ordinary one unless it is prepared again.
    std::map<std::string, PrivateWebView> prepared;
    std::map<std::string, std::shared_ptr<GtkHostWindow>> windows; // main thread only
    // Lets a quit that comes before gtk_main still count: run_loop looks at it right after the
    // Ready event.
    std::atomic<bool> quit_requested { false };
    // True while gtk_main runs. gtk_main_quit needs a running loop, so the task queued by quit
    // tests this first.
    bool in_loop { false };
    // Set before the destructor destroys the windows; the close, destroy, focus and load handlers
    // then no longer call out to the app or a private view.
    bool shutting_down { false };

    Result<void> start(App& app);
    Result<std::shared_ptr<Window>> create_window(std::weak_ptr<Impl> self, WindowConfig const& config);
    void window_destroyed(GtkHostWindow& window);
    GtkHostWindow* window_of_view(WebKitWebView* view);
    void serve_app_request(WebKitURISchemeRequest* request);
    void handle_ipc(WebKitURISchemeRequest* request, GtkHostWindow& window, std::string_view path);
};

// One top-level window with its web view. The constructor only stores settings; build creates the
// widgets and has to run on the main thread, with the shared_ptr that owns this object. The
// methods that change the window go through on_widget and so may be called from other threads.
class GtkHostWindow final : public Window {
public:
    GtkHostWindow(WindowedHost::Impl& host, WindowConfig config, std::optional<PrivateWebView> private_view)
        : m_host(host)
        , m_config(std::move(config))
        , m_title(m_config.title)
        , m_private(std::move(private_view))
    {
    }

    std::string const& label() const override { return m_config.label; }
    WindowConfig const& config() const override { return m_config; }

    Result<std::string> title() const override
    {
        std::lock_guard lock(m_mutex);
        return m_title;
    }
    Result<void> set_title(std::string const& title) override
    {
        {
            // The text is stored before the widget changes, so title() gives it at once, even
            // while the GTK step is still queued. The lock ends before on_widget, which may run
            // the step right here.
            std::lock_guard lock(m_mutex);
            m_title = title;
        }
        return on_widget([title](GtkWindow* window, WebKitWebView*) { gtk_window_set_title(window, title.c_str()); });
    }
    Result<void> show() override
    {
        // Recorded at once while the widget may follow later, so is_visible reports the last
        // request rather than the state on screen.
        m_visible = true;
        return on_widget([](GtkWindow* window, WebKitWebView*) { gtk_widget_show_all(GTK_WIDGET(window)); });
    }
    Result<void> hide() override
    {
        m_visible = false;
        return on_widget([](GtkWindow* window, WebKitWebView*) { gtk_widget_hide(GTK_WIDGET(window)); });
    }
    Result<void> set_focus() override
    {
        return on_widget([](GtkWindow* window, WebKitWebView* view) {
            gtk_window_present(window);
            gtk_widget_grab_focus(GTK_WIDGET(view));
        });
    }
    Result<bool> is_visible() const override
    {
        if (!m_alive)
            return make_error("window closed");
        return m_visible.load();
    }
    Result<void> close() override
    {
        // Works like the close button of the title bar: a delete-event is sent, and through
        // on_delete the app can still keep the window open.
        return on_widget([](GtkWindow* window, WebKitWebView*) { gtk_window_close(window); });
    }
    Result<void> eval(std::string const& script) override
    {
        // No callback is given, so neither the script's value nor its errors come back. Success
        // means that the script was accepted, not that it ran.
        return on_widget([script](GtkWindow*, WebKitWebView* view) {
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }
    Result<void> reload() override
    {
        return on_widget([](GtkWindow*, WebKitWebView* view) { webkit_web_view_reload(view); });
    }
    // Empty until the web process has sent its first message to on_user_message.
    std::optional<WebProcessIdentity> web_process() const override
    {
        std::lock_guard lock(m_mutex);
        return m_web_process;
    }

    // Runs on the main thread while the window lives.
    Result<void> on_widget(std::function<void(GtkWindow*, WebKitWebView*)> step)
    {
        // The first check gives the caller an error at once. The second one, inside the task,
        // covers a window that is destroyed while the task waits; the step is then skipped,
        // because its pointers would be null.
        if (!m_alive)
            return make_error(fmt::format("window `{}` is closed", m_config.label));
        // A weak reference, so that a waiting step does not prolong the life of a closed window.
        std::weak_ptr<GtkHostWindow> weak = m_self;
        run_on_main_now_or_later([weak, step = std::move(step)] {
            auto self = weak.lock();
            if (self && self->m_alive && self->m_window)
                step(GTK_WINDOW(self->m_window), self->m_view);
        });
        return {};
    }

    Result<void> build(std::shared_ptr<GtkHostWindow> const& self);
    // Called from the destroy signal. Clearing the pointers keeps steps still in the queue, and
    // the host's destructor, from touching widgets that GTK has taken down.
    void destroyed()
    {
        m_alive = false;
        m_window = nullptr;
        m_view = nullptr;
    }

    bool is_private() const { return m_private.has_value(); }
    PrivateWebView const& private_view() const { return *m_private; }
    WebKitWebView* view() const { return m_view; }
    GtkWidget* widget() const { return m_window; }
    bool alive() const { return m_alive; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_active(GObject*, GParamSpec*, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    // Null means that no view is made, so a page cannot open a second window by itself.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer data);
    void emit_file_drag(char const* type, bool with_paths);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data);
    static void on_first_paint(WebKitWebView* view, WebKitJavascriptResult* result);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);

    bool navigation_allowed(std::string const& uri, bool new_window);
    WebKitWebContext* private_context();
    std::string start_uri() const;

    WindowedHost::Impl& m_host;
    WindowConfig m_config;
    // Guards m_title and m_web_process, which may be read on one thread while another writes them.
    mutable std::mutex m_mutex;
    std::string m_title;
    std::optional<WebProcessIdentity> m_web_process;
    std::optional<PrivateWebView> m_private;
    // Set by build. It is weak because a shared_ptr to itself would keep the window alive for
    // ever.
    std::weak_ptr<GtkHostWindow> m_self;
    GtkWidget* m_window { nullptr };
    WebKitWebView* m_view { nullptr };
    // True from just before the first load until the destroy signal. on_widget refuses work before
    // and after that.
    std::atomic<bool> m_alive { false };
    std::atomic<bool> m_visible { false };

    // A drag of files from outside the page; main thread only.
    struct FileDrag {
        // Only compared by address to tell one drag from the next; no reference is taken. Null
        // means that no drag is under way.
        GdkDragContext* context { nullptr };
        // The page has been sent "enter". Until then it gets no "over", and no "leave" if the drag
        // goes away.
        bool entered { false };
        // Set by on_drag_drop, so that the check queued by on_drag_leave keeps its hands off a
        // drag whose paths are still on their way.
        bool dropping { false };
        std::vector<std::string> paths;
    } m_drag;
    // The drag whose data was asked for and has not come yet: that answer is ours, not the page's.
    GdkDragContext* m_awaiting_data { nullptr };
    // Kept from the first map on, so hiding and showing the window again does not move the
    // starting point of the paint times.
    std::optional<std::chrono::system_clock::time_point> m_mapped;
};

namespace {

// `data` is the context's own copy of the view. A Content-Type header of the page, in whatever
// case it is written, sets the type of the response and is passed on with the other headers too;
// without one the type is `text/html`.
void serve_private_scheme(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& view = *static_cast<PrivateWebView const*>(data);
    char const* path = webkit_uri_scheme_request_get_path(request);
    auto page = view.serve(path ? path : "");
    std::string content_type = "text/html";
    std::vector<std::pair<std::string, std::string>> headers;
    for (auto const& [name, value] : page.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            content_type = value;
        headers.emplace_back(name, value);
    }
    finish_request(request, page.status, std::move(page.body), content_type, headers);
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data)
{
    static_cast<WindowedHost::Impl*>(data)->serve_app_request(request);
}

} // namespace

// An empty url means `index.html`, a text with `://` is a complete address, and anything else is a
// path below the app's origin. One leading slash is dropped before the join, so `/chat.html` and
// `chat.html` lead to the same page.
std::string GtkHostWindow::start_uri() const
{
    std::string url = m_config.url.empty() ? std::string("index.html") : m_config.url;
    if (url.find("://") != std::string::npos)
        return url;
    if (url.starts_with('/'))
        url.erase(0, 1);
    return fmt::format("{}/{}", k_app_origin, url);
}

// Storage lies under the view's own data_dir, so cookies and cache are not shared with the app's
// windows. The caller receives a reference and has to drop it.
WebKitWebContext* GtkHostWindow::private_context()
{
    auto data = (m_private->data_dir / "data").string();
    auto cache = (m_private->data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The sandbox can be switched on only before the context has started a web process.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    set_web_process_module(context);
    // The context keeps its own copy of the serving rule for as long as it lives.
    webkit_web_context_register_uri_scheme(context, m_private->scheme.c_str(), serve_private_scheme,
        new PrivateWebView(*m_private), [](gpointer p) { delete static_cast<PrivateWebView*>(p); });
    return context;
}

// The order matters: scripts and context come first because the view takes them when it is
// constructed, and the signals are connected before the first load so that its policy and load
// events are not missed.
Result<void> GtkHostWindow::build(std::shared_ptr<GtkHostWindow> const& self)
{
    m_self = self;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (m_private) {
        context = private_context();
    } else {
        // An extra reference, so that both branches leave one of ours, dropped below once the view
        // holds its own.
        context = WEBKIT_WEB_CONTEXT(g_object_ref(m_host.app_context));
        // Injected at document start, so the key and label are there before the page's own scripts
        // run. json_text keeps a quote in a label from ending the literal, and the doubled braces
        // are fmt's way to write single ones.
        auto script = fmt::format("window.__ZV_IPC__ = {{ key: {}, label: {} }};", json_text(m_host.app->invoke_key()),
            json_text(m_config.label));
        // Our pages only: an outside page never sees the invoke key.
        gchar const* allow[] = { "zentrova://*/*", nullptr };
        WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        WebKitUserScript* probe = webkit_user_script_new(k_first_paint_probe_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, probe);
        webkit_user_script_unref(probe);
        // The signal connected below carries this name as its detail. If the two differed, the
        // probe's messages would reach no handler.
        webkit_user_content_manager_register_script_message_handler(content, k_first_paint_handler);
        // The family the system stack resolves to, in the first style of our pages.
        if (auto family = resolved_system_font())
            add_system_font_style(content, *family, allow);
    }
    // Both properties can be set only at construction. The new view has a floating reference,
    // which gtk_container_add takes over further down.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // Needed before the first load: serve_app_request turns down a view that leads to no window.
    g_object_set_data(G_OBJECT(m_view), k_window_key, this);
    // Swapped, so on_first_paint gets the view as its first argument. Being tied to the view
    // object, the connection also ends with it.
    if (!m_private)
        g_signal_connect_object(content, fmt::format("script-message-received::{}", k_first_paint_handler).c_str(),
            G_CALLBACK(on_first_paint), m_view, G_CONNECT_SWAPPED);
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    if (composite_without_gl())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Lets app pages use media capture such as getUserMedia; private windows keep WebKit's
    // default.
    if (!m_private)
        webkit_settings_set_enable_media_stream(settings, TRUE);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(m_config.width), static_cast<int>(m_config.height));
    GdkGeometry geometry {};
    int hints = 0;
    // One bound is enough to set the hint, so the other needs a value that does not bind: 0 for a
    // minimum, G_MAXSHORT for a maximum. With only max_width = 800 the height may still grow to
    // 32767.
    if (m_config.min_width || m_config.min_height) {
        geometry.min_width = static_cast<int>(m_config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(m_config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (m_config.max_width || m_config.max_height) {
        geometry.max_width = static_cast<int>(m_config.max_width.value_or(G_MAXSHORT));
        geometry.max_height = static_cast<int>(m_config.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_position(window, m_config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    // A position needs both coordinates; one alone is ignored.
    if (m_config.x && m_config.y)
        gtk_window_move(window, static_cast<int>(*m_config.x), static_cast<int>(*m_config.y));
    gtk_window_set_resizable(window, m_config.resizable);
    gtk_window_set_deletable(window, m_config.closable);
    gtk_window_set_decorated(window, m_config.decorations);
    gtk_window_set_keep_above(window, m_config.always_on_top);
    gtk_window_set_keep_below(window, m_config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, m_config.skip_taskbar);
    gtk_window_set_accept_focus(window, m_config.focusable);
    gtk_window_set_focus_on_map(window, m_config.focus);
    if (m_config.visible_on_all_workspaces)
        gtk_window_stick(window);
    if (m_config.maximized)
        gtk_window_maximize(window);
    if (m_config.fullscreen)
        gtk_window_fullscreen(window);
    if (m_config.transparent) {
        // An RGBA visual, so what the page leaves unpainted shows the desktop behind.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window)))
            gtk_widget_set_visual(m_window, rgba);
        // GTK then leaves out the theme's window background, and the clear colour below does the
        // same for the page's default one. Both layers have to be see-through for the desktop to
        // show.
        gtk_widget_set_app_paintable(m_window, TRUE);
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(m_view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

    // The handlers get `this` without a reference, so the object has to live as long as the
    // widgets do. The host's `windows` map holds it for that time.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "notify::is-active", G_CALLBACK(on_active), this);
    g_signal_connect(m_window, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "user-message-received", G_CALLBACK(on_user_message), this);
    if (!m_private && m_config.drag_drop_enabled) {
        g_signal_connect(m_view, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(m_view, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(m_view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    }

    // Comes before the load and the show, since both can lead to handlers and steps that test it.
    m_alive = true;
    webkit_web_view_load_uri(m_view, start_uri().c_str());
    if (m_config.visible) {
        m_visible = true;
        gtk_widget_show_all(m_window);
        if (m_config.focus) {
            gtk_window_present(window);
            gtk_widget_grab_focus(GTK_WIDGET(m_view));
        }
    } else {
        // A window that starts hidden still gets its native window here, while nothing appears on
        // screen. The page loads in either case.
        gtk_widget_realize(m_window);
    }
    return {};
}

// TRUE stops GTK's default, which is to destroy the window. The event goes to the app by
// reference, so a handler can set prevent_close; during shutdown nobody is asked.
gboolean GtkHostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& self = *static_cast<GtkHostWindow*>(data);
    if (self.m_host.shutting_down)
        return FALSE;
    WindowEvent event { WindowEventKind::CloseRequested };
    self.m_host.app->dispatch_window_event(self, event);
    return event.prevent_close ? TRUE : FALSE;
}

// GTK may emit destroy more than once, and the m_alive test lets only the first through. The state
// is cleared before the app hears of it, so its handlers meet a closed window, and the host drops
// the window last.
void GtkHostWindow::on_destroy(GtkWidget*, gpointer data)
{
    auto& self = *static_cast<GtkHostWindow*>(data);
    if (!self.m_alive)
        return;
    self.destroyed();
    if (self.m_host.shutting_down)
        return;
    WindowEvent event { WindowEventKind::Destroyed };
    self.m_host.app->dispatch_window_event(self, event);
    self.m_host.window_destroyed(self);
}

// The property changes both when focus comes and when it goes; `focused` tells the app which.
void GtkHostWindow::on_active(GObject* object, GParamSpec*, gpointer data)
{
    auto& self = *static_cast<GtkHostWindow*>(data);
    if (self.m_host.shutting_down || !self.m_alive)
        return;
    WindowEvent event { WindowEventKind::Focused };
    event.focused = gtk_window_is_active(GTK_WINDOW(object));
    self.m_host.app->dispatch_window_event(self, event);
}

namespace {

GdkAtom uri_list_atom()
{
    return gdk_atom_intern_static_string("text/uri-list");
}

// Files dragged in from another application; drags that start in the page stay the page's own.
bool is_outside_file_drag(GtkWidget* view, GdkDragContext* context)
{
    // GTK knows the source widget only for drags that began in this process. For another
    // application it is null, and the offered types decide.
    if (gtk_drag_get_source_widget(context) == view)
        return false;
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom())
            return true;
    }
    return false;
}

std::vector<std::string> local_paths_of(GtkSelectionData* selection)
{
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        // Only local files have a path; links and remote locations are left out.
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

} // namespace

// The shell, not the page, takes files dropped on the window: the page gets their paths in
// `shell://drag-drop` events ("enter", "over", "drop", "leave") and no DOM drop of its own.
void GtkHostWindow::emit_file_drag(char const* type, bool with_paths)
{
    // A payload looks like `{"type":"drop","paths":["/tmp/a"]}`. Linux file names need not be
    // UTF-8, so bad bytes are replaced where dump would otherwise throw.
    nlohmann::json payload { { "type", type } };
    if (with_paths)
        payload["paths"] = m_drag.paths;
    m_host.app->emit_to(m_config.label, "shell://drag-drop",
        payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The first motion of a new drag resets the state and asks for the data; later ones send "over",
// once "enter" has gone out. TRUE keeps WebKit's own handler from seeing the drag, while FALSE
// leaves it everything that is not an outside file drag.
gboolean GtkHostWindow::on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    auto& self = *static_cast<GtkHostWindow*>(data);
    if (self.m_drag.context != context) {
        if (!is_outside_file_drag(view, context))
            return FALSE;
        self.m_drag = {};
        self.m_drag.context = context;
        // The paths come with the data; "enter" is sent once they are known.
        self.m_awaiting_data = context;
        gtk_drag_get_data(view, context, uri_list_atom(), time);
    } else if (self.m_drag.entered) {
        self.emit_file_drag("over", true);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void GtkHostWindow::on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data)
{
    auto& self = *static_cast<GtkHostWindow*>(data);
    if (self.m_drag.context != context)
        return;
    // WebKit was never shown this drag, so it should not hear of its end either.
    g_signal_stop_emission_by_name(view, "drag-leave");
    // GTK also sends a leave right before a drop: decide once the drop had its chance.
    std::weak_ptr<GtkHostWindow> weak = self.m_self;
    // Does nothing if the drop is pending, if it has been handled and the state reset, or if
    // another drag has begun. Otherwise the files really left the window. `context` is only
    // compared here, never used, so it need not be alive any more.
    post_to_main([weak, context] {
        auto window = weak.lock();
        if (!window || !window->m_alive || window->m_drag.context != context || window->m_drag.dropping)
            return;
        bool entered = window->m_drag.entered;
        window->m_drag = {};
        if (entered)
            window->emit_file_drag("leave", false);
    });
}

// With the paths known, "drop" goes out here and the drag ends. Without them only `dropping` is
// set, and on_drag_data_received sends "drop" later, with no "enter" before it.
gboolean GtkHostWindow::on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    auto& self = *static_cast<GtkHostWindow*>(data);
    if (self.m_drag.context != context)
        return FALSE;
    self.m_drag.dropping = true;
    if (!self.m_drag.entered) {
        // The paths are on their way; the drop is sent when they arrive.
        if (self.m_awaiting_data != context) {
            self.m_awaiting_data = context;
            gtk_drag_get_data(view, context, uri_list_atom(), time);
        }
        return TRUE;
    }
    self.emit_file_drag("drop", true);
    self.m_drag = {};
    // The third argument is FALSE so that the source does not delete its files, in line with the
    // copy action offered during the motion.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return TRUE;
}

// m_awaiting_data tells our request from one that WebKit made for a drag of its own. An answer
// that arrives after its drag has gone is still kept from WebKit, but sends no event.
void GtkHostWindow::on_drag_data_received(
    GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time, gpointer data)
{
    auto& self = *static_cast<GtkHostWindow*>(data);
    if (self.m_awaiting_data != context)
        return;
    self.m_awaiting_data = nullptr;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    if (self.m_drag.context != context)
        return;
    self.m_drag.paths = local_paths_of(selection);
    if (self.m_drag.dropping) {
        self.emit_file_drag("drop", true);
        self.m_drag = {};
        gtk_drag_finish(context, TRUE, FALSE, time);
        return;
    }
    if (!self.m_drag.entered) {
        self.m_drag.entered = true;
        self.emit_file_drag("enter", true);
    }
}

gboolean GtkHostWindow::on_map(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& self = *static_cast<GtkHostWindow*>(data);
    if (!self.m_mapped)
        self.m_mapped = std::chrono::system_clock::now();
    return FALSE;
}

// Where a slow start goes: the time from the window's first map to the page's first text.
void GtkHostWindow::on_first_paint(WebKitWebView* view, WebKitJavascriptResult* result)
{
    auto* self = static_cast<GtkHostWindow*>(g_object_get_data(G_OBJECT(view), k_window_key));
    if (!self || !self->m_alive)
        return;
    JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
    // Read even when the window has not been mapped, because the report also says which of the two
    // moments it is about. The present time then only fills the argument, and `ms` is not printed.
    auto report = read_probe_report(value, self->m_mapped.value_or(std::chrono::system_clock::now()));
    char const* what = report.composer ? "composer ready" : "first text painted";
    if (!self->m_mapped) {
        std::fprintf(stderr, "[shell] %s: %s before the window mapped\n", self->m_config.label.c_str(), what);
        return;
    }
    std::fprintf(stderr, "[shell] %s: %s %.1f ms after the window mapped\n", self->m_config.label.c_str(), what, report.ms);
}

bool GtkHostWindow::navigation_allowed(std::string const& uri, bool new_window)
{
    if (m_private)
        return m_private->allow_navigation && m_private->allow_navigation(uri) && !new_window;
    // The two `about:` addresses are what blank and inline frames load.
    if (!new_window && (is_app_page_uri(uri) || uri == "about:blank" || uri == "about:srcdoc"))
        return true;
    if (opens_externally(uri))
        open_in_system_browser(uri);
    else
        std::fprintf(stderr, "[shell] navigation refused: %s\n", uri.c_str());
    return false;
}

gboolean GtkHostWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    // Other decisions, such as those on responses, stay with WebKit's default. TRUE at the end
    // tells WebKit that the choice was made here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto& self = *static_cast<GtkHostWindow*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self.navigation_allowed(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Our web process module names the process that serves this view (again after a crash).
gboolean GtkHostWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    if (g_strcmp0(webkit_user_message_get_name(message), "zv-web-process") != 0)
        return FALSE;
    GVariant* body = webkit_user_message_get_parameters(message);
    // Checked before unpacking, since g_variant_get demands a value that fits its format: a
    // string, a 32-bit and a 64-bit unsigned number.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sut)")))
        return TRUE;
    gchar const* ns = nullptr;
    guint32 inner = 0;
    guint64 start = 0;
    // `&s` lends the string out of the message: it must not be freed and is valid only as long as
    // the message.
    g_variant_get(body, "(&sut)", &ns, &inner, &start);
    auto* self = static_cast<GtkHostWindow*>(data);
    std::lock_guard lock(self->m_mutex);
    self->m_web_process = WebProcessIdentity { ns ? ns : "", inner, start };
    return TRUE;
}

// A private window passes all four stages to its on_load callback, if it has one. For app windows
// the App is told once per load, at its start.
void GtkHostWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto& self = *static_cast<GtkHostWindow*>(data);
    if (self.m_host.shutting_down)
        return;
    char const* raw = webkit_web_view_get_uri(view);
    std::string uri = raw ? raw : "";
    if (self.m_private) {
        if (!self.m_private->on_load)
            return;
        PageLoadEvent kind = PageLoadEvent::Started;
        switch (event) {
        case WEBKIT_LOAD_STARTED: kind = PageLoadEvent::Started; break;
        case WEBKIT_LOAD_REDIRECTED: kind = PageLoadEvent::Redirected; break;
        case WEBKIT_LOAD_COMMITTED: kind = PageLoadEvent::Committed; break;
        case WEBKIT_LOAD_FINISHED: kind = PageLoadEvent::Finished; break;
        }
        self.m_private->on_load(kind, uri);
        return;
    }
    if (event == WEBKIT_LOAD_STARTED)
        self.m_host.app->page_loaded(self, uri);
}

Result<void> WindowedHost::Impl::start(App& started)
{
    app = &started;
    // Has to be the thread that later calls run_loop, because tasks from other threads run in that
    // loop.
    g_main_thread = std::this_thread::get_id();
    start_system_font_query();
    // GLib's own log lines, its debug ones included, go where every log line of the process goes.
    g_log_writer_default_set_use_stderr(TRUE);
    // The check variant returns false where gtk_init would end the process, so a missing display
    // becomes an ordinary error.
    if (!gtk_init_check(nullptr, nullptr))
        return make_error("cannot open the display for GTK");
    auto base = app->app_data_dir() / "webview";
    auto data = (base / "data").string();
    auto cache = (base / "cache").string();
    WebKitWebsiteDataManager* manager
        = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    app_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(app_context, TRUE);
    set_web_process_module(app_context);
    webkit_web_context_register_uri_scheme(app_context, std::string(k_app_scheme).c_str(), serve_app_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app_context);
    // Secure makes app pages a secure context, which web APIs such as media capture demand.
    // CORS-enabled lets requests to the scheme follow the CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(k_app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(k_app_scheme).c_str());
    return {};
}

Result<std::shared_ptr<Window>> WindowedHost::Impl::create_window(std::weak_ptr<Impl> self, WindowConfig const& config)
{
    if (!on_main_thread()) {
        // GTK lives on the main thread: build there and wait for it.
        auto promise = std::make_shared<std::promise<Result<std::shared_ptr<Window>>>>();
        auto future = promise->get_future();
        // The promise is shared because std::function needs a closure that can be copied. The
        // caller blocks in get() until the main loop reaches this task, so it must hold nothing
        // that the main thread is waiting for.
        post_to_main([self, config, promise] {
            auto impl = self.lock();
            if (!impl)
                promise->set_value(make_error("the windowed host is gone"));
            else
                promise->set_value(impl->create_window(self, config));
        });
        return future.get();
    }
    std::optional<PrivateWebView> private_view;
    if (auto it = prepared.find(config.label); it != prepared.end()) {
        private_view = std::move(it->second);
        prepared.erase(it);
    }
    auto window = std::make_shared<GtkHostWindow>(*this, config, std::move(private_view));
    // build needs the owning shared_ptr for m_self, which a constructor could not have. If it
    // fails, TRY returns the error and the window never enters the map.
    TRY(window->build(window));
    windows[config.label] = window;
    return std::shared_ptr<Window>(window);
}

// The window leaves the map before the test for emptiness, so closing the last one asks the app
// whether to exit. With prevent_exit set, the loop goes on without windows.
void WindowedHost::Impl::window_destroyed(GtkHostWindow& window)
{
    std::string label = window.label();
    // Keep the window object alive until this handler has returned.
    auto keep = windows[label];
    windows.erase(label);
    app->forget_window(label);
    if (!windows.empty())
        return;
    RunEvent event { RunEventKind::ExitRequested };
    app->dispatch_run_event(event);
    if (!event.prevent_exit)
        app->exit_now(0);
}

GtkHostWindow* WindowedHost::Impl::window_of_view(WebKitWebView* view)
{
    if (!view)
        return nullptr;
    return static_cast<GtkHostWindow*>(g_object_get_data(G_OBJECT(view), k_window_key));
}

// The request must come from a view that belongs to an app window, and its address must lie in the
// app's origin. Only then does the path decide between a command and an asset.
void WindowedHost::Impl::serve_app_request(WebKitURISchemeRequest* request)
{
    GtkHostWindow* window = window_of_view(webkit_uri_scheme_request_get_web_view(request));
    char const* raw_uri = webkit_uri_scheme_request_get_uri(request);
    if (!window || window->is_private() || !raw_uri || !is_app_page_uri(raw_uri)) {
        fail_request(request, "not a page of this application");
        return;
    }
    char const* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path ? raw_path : "";
    if (path.starts_with(k_ipc_prefix)) {
        handle_ipc(request, *window, path);
        return;
    }
    auto served = serve_asset(*app->context().assets, app->config().security, path);
    if (!served) {
        finish_request(request, 500, served.error().message, "text/plain", { { "Cache-Control", "no-store" } });
        return;
    }
    // With no-store each load comes back here, so a page is not shown from an old copy.
    std::vector<std::pair<std::string, std::string>> headers { { "Cache-Control", "no-store" } };
    if (served->csp)
        headers.emplace_back("Content-Security-Policy", *served->csp);
    finish_request(request, 200, std::move(served->bytes), served->content_type, headers);
}

// Builds an Invoke from the path, the body and the view's window, and gives it to accept_call with
// the `X-Zv-Key` header. Normally the request is still open when this returns; the Reply inside
// the call finishes it later.
void WindowedHost::Impl::handle_ipc(WebKitURISchemeRequest* request, GtkHostWindow& window, std::string_view path)
{
    char const* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST") {
        fail_request(request, "IPC takes POST only");
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // A missing header and a missing header block both read as an empty string.
    auto header = [&](char const* name) -> std::string {
        char const* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
        return value ? value : "";
    };
    // Same-origin calls carry no Origin; a present one must be ours.
    if (headers && soup_message_headers_get_one(headers, "Origin") && header("Origin") != k_app_origin) {
        std::fprintf(stderr, "[shell] IPC dropped: foreign Origin `%s`\n", header("Origin").c_str());
        fail_request(request, "foreign origin");
        return;
    }
    Invoke call;
    call.command = percent_decode_lossy(path.substr(k_ipc_prefix.size()));
    // Only the beginning is compared, so parameters after the type do no harm.
    call.body.raw = header("Content-Type").starts_with("application/octet-stream");
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // The body stream comes with a reference of ours, dropped below, and is null for a request
    // without a body.
    call.body.bytes = read_stream(body);
    if (body)
        g_object_unref(body);
    // The calling window is the one whose web view made the request, whatever the page claims.
    call.window_label = window.label();
    // The reply may come long after this handler has returned. The reference taken here keeps the
    // request until the last copy of `pending` goes.
    g_object_ref(request);
    auto pending = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
    // A request may be finished only once. The Reply and the drop path below share this flag, and
    // whichever sets it first gives the answer.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    call.reply = Reply([pending, answered](bool ok, std::string payload) {
        if (answered->exchange(true))
            return;
        // The reply may come from another thread, while WebKit has to be called on the main one. A
        // successful payload is sent as it stands and so must already be JSON; an error text is
        // quoted here and goes out with status 400.
        post_to_main([pending, ok, payload = std::move(payload)]() mutable {
            std::string body = ok ? std::move(payload) : json_text(payload);
            finish_request(pending.get(), ok ? 200 : 400, std::move(body), "application/json", { { "Cache-Control", "no-store" } });
        });
    });
    // A refused call may have answered through its Reply already. If it has not, the request is
    // failed here, so that the page does not wait for ever.
    if (!app->accept_call(header("X-Zv-Key"), std::move(call)) && !answered->exchange(true))
        fail_request(request, "call dropped");
}

WindowedHost::WindowedHost()
    : m_impl(std::make_shared<Impl>())
{
}

WindowedHost::~WindowedHost()
{
    m_impl->shutting_down = true;
    // The local map keeps each window object alive while gtk_widget_destroy runs its destroy
    // handler.
    auto windows = std::move(m_impl->windows);
    for (auto& [label, window] : windows) {
        if (window->alive() && window->widget())
            gtk_widget_destroy(window->widget());
    }
    if (m_impl->app_context)
        g_object_unref(m_impl->app_context);
}

namespace {
    // The read end and the write end, in the order pipe2 fills them; -1 means not opened yet. Once
    // opened, the pair is used again by later starts.
    int g_stop_signal_pipe[2] = { -1, -1 };

    // Async-signal-safe: the stop is noted at once, even while the main loop is busy; the loop
    // hears the byte and requests the exit.
    void on_stop_signal(int)
    {
        // write may change errno, and the interrupted code may be about to look at its own.
        int saved = errno;
        App::note_stop_signal();
        char c = 1;
        // The pipe does not block. When it is full the write fails, but nothing is lost, as bytes
        // are already waiting to wake the loop.
        [[maybe_unused]] auto n = ::write(g_stop_signal_pipe[1], &c, 1);
        errno = saved;
    }

    // SIGTERM and SIGINT end the app through its clean shutdown, as the headless host does.
    void install_stop_signals(App& app)
    {
        // One watch, for the app started last.
        static guint watch = 0;
        // Without a pipe no handler is installed, so the signals keep the effect they had.
        if (g_stop_signal_pipe[0] < 0 && ::pipe2(g_stop_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        // The old watch holds the address of the App started before, so it goes before the new one
        // is added.
        if (watch)
            g_source_remove(watch);
        watch = g_unix_fd_add(
            g_stop_signal_pipe[0], G_IO_IN,
            +[](gint fd, GIOCondition, gpointer data) -> gboolean {
                char drained[16];
                // Several signals may have left several bytes. All are taken, or the watch would
                // fire again at once; the read on the empty pipe fails instead of blocking, which
                // ends the loop.
                while (::read(fd, drained, sizeof drained) > 0) { }
                static_cast<App*>(data)->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            &app);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        // Lets system calls that the signal interrupts be restarted where the system supports it,
        // in place of failing with EINTR.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int signal : { SIGTERM, SIGINT })
            ::sigaction(signal, &action, nullptr);
    }
}

Result<void> WindowedHost::start(App& app)
{
    TRY(m_impl->start(app));
    // Comes last, so a start that fails leaves the signals as they were.
    install_stop_signals(app);
    return {};
}


Result<std::shared_ptr<Window>> WindowedHost::create_window(App&, WindowConfig const& config)
{
    return m_impl->create_window(m_impl, config);
}

// Calls the `dispatch` function that a page has put on `window.__ZV_IPC__`; a page without one
// misses the event. No label means every live app window. Private windows are passed over, even
// when named.
Result<void> WindowedHost::deliver_event(std::optional<std::string> const& label, std::string const& event, std::string const& payload)
{
    // The application's registry is the one a thread other than the main loop may read.
    if (label && m_impl->app && !m_impl->app->window(*label))
        return make_error(fmt::format("aucune fenêtre « {} »", *label));
    // The payload is JSON text, quoted once more and parsed in the page: `{"a":1}` is written as
    // `JSON.parse("{\"a\":1}")`. An empty payload becomes `null`, since JSON.parse throws on an
    // empty string.
    auto script = fmt::format(
        "(function(){{var i=window.__ZV_IPC__;if(i&&typeof i.dispatch==='function')i.dispatch({},JSON.parse({}));}})()",
        json_text(event), json_text(payload.empty() ? std::string("null") : payload));
    std::weak_ptr<Impl> weak = m_impl;
    // Queued even on the main thread, so events reach the pages in the order they were delivered.
    post_to_main([weak, label, script = std::move(script)] {
        auto impl = weak.lock();
        if (!impl)
            return;
        for (auto const& [name, window] : impl->windows) {
            if (window->is_private() || !window->alive() || (label && name != *label))
                continue;
            webkit_web_view_evaluate_javascript(window->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    });
    return {};
}

void WindowedHost::post_main(std::function<void()> task)
{
    post_to_main(std::move(task));
}

// Ready is dispatched before the loop begins. A handler that calls quit at that point leaves only
// the flag, and the exchange then returns without entering gtk_main.
void WindowedHost::run_loop(App& app)
{
    RunEvent ready { RunEventKind::Ready };
    app.dispatch_run_event(ready);
    if (m_impl->quit_requested.exchange(false))
        return;
    m_impl->in_loop = true;
    gtk_main();
    m_impl->in_loop = false;
    m_impl->quit_requested = false;
}

// The flag serves a quit made before the loop, the queued task one made while it runs. A quit that
// falls just after run_loop's check is covered too: its task waits until gtk_main takes it up.
void WindowedHost::quit()
{
    m_impl->quit_requested = true;
    std::weak_ptr<Impl> weak = m_impl;
    post_to_main([weak] {
        auto impl = weak.lock();
        if (impl && impl->in_loop)
            gtk_main_quit();
    });
}

namespace {

// The dialog's parent: the calling window while it lives, else none.
GtkWindow* parent_of(WindowedHost::Impl& impl, std::string const& label)
{
    auto it = impl.windows.find(label);
    if (it == impl.windows.end() || !it->second->alive() || !it->second->widget())
        return nullptr;
    return GTK_WINDOW(it->second->widget());
}

// Holds a dialog's callback for as long as its signal connection lives; the connection's destroy
// function deletes it.
template<typename Done>
struct DialogDone {
    Done done;
};

} // namespace

// Shows the chooser and returns without waiting. `done` runs on the main thread with the chosen
// paths, or with nullopt when the user cancels or the host is gone.
void WindowedHost::pick_files(std::string const& window_label, FileDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done)
{
    std::weak_ptr<Impl> weak = m_impl;
    run_on_main_now_or_later([weak, window_label, dialog = std::move(dialog), done = std::move(done)]() mutable {
        auto impl = weak.lock();
        if (!impl)
            return done(std::nullopt);
        // `save` wins when `directory` is set as well.
        auto action = dialog.save ? GTK_FILE_CHOOSER_ACTION_SAVE
            : dialog.directory    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
        char const* title = dialog.title.empty() ? nullptr : dialog.title.c_str();
        GtkWidget* chooser = gtk_file_chooser_dialog_new(title, parent_of(*impl, window_label), action, "_Annuler",
            GTK_RESPONSE_CANCEL, dialog.save ? "_Enregistrer" : "_Ouvrir", GTK_RESPONSE_ACCEPT, nullptr);
        auto* fc = GTK_FILE_CHOOSER(chooser);
        // GTK has no multiple choice in a save dialog, so `save` overrides `multiple`.
        gtk_file_chooser_set_select_multiple(fc, dialog.multiple && !dialog.save);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!dialog.default_path.empty()) {
            std::filesystem::path given(dialog.default_path);
            std::error_code ec;
            // An existing directory is simply opened. When saving, `/tmp/notes.txt` is split into
            // the folder `/tmp` and the suggested name `notes.txt`, because the file need not
            // exist yet; when opening, the file itself is selected.
            if (std::filesystem::is_directory(given, ec))
                gtk_file_chooser_set_current_folder(fc, given.c_str());
            else if (dialog.save) {
                if (given.has_parent_path())
                    gtk_file_chooser_set_current_folder(fc, given.parent_path().c_str());
                gtk_file_chooser_set_current_name(fc, given.filename().c_str());
            } else
                gtk_file_chooser_set_filename(fc, given.c_str());
        }
        for (auto const& f : dialog.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // `png` becomes the pattern `*.png`, while `*` stays as it is and matches every name.
            for (auto const& ext : f.extensions)
                gtk_file_filter_add_pattern(filter, (ext == "*" ? std::string("*") : "*." + ext).c_str());
            gtk_file_chooser_add_filter(fc, filter);
        }
        using Done = std::function<void(std::optional<std::vector<std::string>>)>;
        g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto& owner = *static_cast<DialogDone<Done>*>(data);
            std::optional<std::vector<std::string>> picked;
            if (response == GTK_RESPONSE_ACCEPT) {
                picked.emplace();
                // The list and the names in it belong to us, so both are freed here.
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                for (GSList* n = names; n; n = n->next) {
                    picked->emplace_back(static_cast<char*>(n->data));
                    g_free(n->data);
                }
                g_slist_free(names);
            }
            // Answer once, then let the dialog go; a second response never reaches `done`.
            auto done = std::exchange(owner.done, nullptr);
            gtk_widget_destroy(GTK_WIDGET(d));
            if (done)
                done(std::move(picked));
        }),
            new DialogDone<Done> { std::move(done) }, +[](gpointer data, GClosure*) { delete static_cast<DialogDone<Done>*>(data); }, GConnectFlags(0));
        gtk_widget_show(chooser);
    });
}

// Works like pick_files. `done` gets true for the OK button alone, so cancelling, closing the
// dialog or a host that is gone all count as false.
void WindowedHost::show_message(std::string const& window_label, MessageDialog dialog, std::function<void(bool)> done)
{
    std::weak_ptr<Impl> weak = m_impl;
    run_on_main_now_or_later([weak, window_label, dialog = std::move(dialog), done = std::move(done)]() mutable {
        auto impl = weak.lock();
        if (!impl)
            return done(false);
        // Any kind other than "error" and "warning" is shown as plain information.
        auto type = dialog.kind == "error" ? GTK_MESSAGE_ERROR : dialog.kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
        // The text goes in as a plain argument, never as markup or a format.
        GtkWidget* box = gtk_message_dialog_new(parent_of(*impl, window_label), GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
        if (!dialog.title.empty())
            gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
        if (!dialog.cancel_label.empty())
            gtk_dialog_add_button(GTK_DIALOG(box), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(box), dialog.ok_label.empty() ? "OK" : dialog.ok_label.c_str(), GTK_RESPONSE_OK);
        using Done = std::function<void(bool)>;
        g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto& owner = *static_cast<DialogDone<Done>*>(data);
            auto done = std::exchange(owner.done, nullptr);
            gtk_widget_destroy(GTK_WIDGET(d));
            if (done)
                done(response == GTK_RESPONSE_OK);
        }),
            new DialogDone<Done> { std::move(done) }, +[](gpointer data, GClosure*) { delete static_cast<DialogDone<Done>*>(data); }, GConnectFlags(0));
        gtk_widget_show(box);
    });
}

void WindowedHost::write_clipboard(std::string text)
{
    run_on_main_now_or_later([text = std::move(text)] {
        GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // The length is in bytes, not characters. GTK takes its own copy, so `text` may go when
        // the task ends.
        gtk_clipboard_set_text(board, text.c_str(), static_cast<gint>(text.size()));
        // Keep the text available after the window that wrote it goes.
        gtk_clipboard_store(board);
    });
}

// The text arrives in a later callback, so `done` moves to the heap and the unique_ptr there frees
// it after the call. A clipboard without text gives nullopt.
void WindowedHost::read_clipboard(std::function<void(std::optional<std::string>)> done)
{
    using Done = std::function<void(std::optional<std::string>)>;
    run_on_main_now_or_later([done = std::move(done)]() mutable {
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), +[](GtkClipboard*, gchar const* text, gpointer data) {
            std::unique_ptr<Done> owned(static_cast<Done*>(data));
            (*owned)(text ? std::optional<std::string>(text) : std::nullopt);
        }, new Done(std::move(done)));
    });
}

// Has to come before the window with this label is created; a second call for the same label
// replaces the first. The map has no lock and create_window reads it on the main thread, so call
// this there or before other threads are at work.
void WindowedHost::prepare_private_window(std::string label, PrivateWebView view)
{
    m_impl->prepared[std::move(label)] = std::move(view);
}

std::unique_ptr<Host> make_windowed_host()
{
    return std::make_unique<WindowedHost>();
}

// The view waits in the host until create_window is called with the same label, and that window
// then becomes the private one.
std::unique_ptr<Host> make_private_windowed_host(std::string label, PrivateWebView view)
{
    auto host = std::make_unique<WindowedHost>();
    host->prepare_private_window(std::move(label), std::move(view));
    return host;
}

// Hands the raw widgets to other shell code, under the rules of on_widget: at once on the main
// thread, queued from elsewhere, skipped if the window has gone. The cast turns away a Window of
// another kind with an error.
Result<void> with_webview(Window& window, std::function<void(WebKitWebView*, GtkWindow*)> step)
{
    auto* gtk_window = dynamic_cast<GtkHostWindow*>(&window);
    if (!gtk_window)
        return make_error(fmt::format("window `{}` has no web view", window.label()));
    return gtk_window->on_widget([step = std::move(step)](GtkWindow* top, WebKitWebView* view) { step(view, top); });
}

// The load passes through on_decide_policy as a clicked link does, so navigation_allowed still has
// the last word.
Result<void> navigate(Window& window, std::string uri)
{
    return with_webview(window, [uri = std::move(uri)](WebKitWebView* view, GtkWindow*) { webkit_web_view_load_uri(view, uri.c_str()); });
}

} // namespace zv::shell
