#pragma once
// The host used with a display: each window is a GTK 3 window holding a WebKitGTK 4.1 web view.
// Application pages come from the scheme zentrova://localhost/ out of the embedded assets; IPC is
// POST zentrova://localhost/__ipc/<command>; events reach the page through a script call.
#include <core/error.hpp>
#include <shell/host.hpp>
#include <shell/window.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace zv::shell {

inline constexpr std::string_view k_app_scheme = "zentrova";
inline constexpr std::string_view k_app_origin = "zentrova://localhost";

enum class PageLoadEvent { Started, Redirected, Committed, Finished };

// One answer of a private scheme.
struct SchemePage {
    int status { 200 };
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type among them
};

// A window outside the application's pages: its own scheme served by `serve`, its own web-view
// data folder, its own navigation rule and load observer. No invoke key, no IPC.
struct PrivateWebView {
    std::string scheme;
    std::function<SchemePage(std::string const& path)> serve;
    std::filesystem::path data_dir;
    std::function<bool(std::string const& uri)> allow_navigation;
    std::function<void(PageLoadEvent, std::string const& uri)> on_load;
};

class WindowedHost final : public Host {
public:
    WindowedHost();
    ~WindowedHost() override;

    Result<void> start(App& app) override;
    Result<std::shared_ptr<Window>> create_window(App& app, WindowConfig const& config) override;
    Result<void> deliver_event(std::optional<std::string> const& label, std::string const& event, std::string const& payload) override;
    void post_main(std::function<void()> task) override;
    void run_loop(App& app) override;
    void quit() override;

    // GTK file choosers, message dialogs and the desktop clipboard.
    void pick_files(std::string const& window_label, FileDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void show_message(std::string const& window_label, MessageDialog dialog, std::function<void(bool)> done) override;
    void write_clipboard(std::string text) override;
    void read_clipboard(std::function<void(std::optional<std::string>)> done) override;

    // The next window created with `label` is a private one (call before App::create_window).
    void prepare_private_window(std::string label, PrivateWebView view);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

std::unique_ptr<Host> make_windowed_host();
// A host whose first window `label` is the private one described by `view`.
std::unique_ptr<Host> make_private_windowed_host(std::string label, PrivateWebView view);

// Runs `step` on the GTK main thread with the window's web view and top-level window. Fails at
// once when `window` is not a live window of this host; the step never runs after its window died.
Result<void> with_webview(Window& window, std::function<void(WebKitWebView*, GtkWindow*)> step);

// Loads `uri` in the window (on the main thread); the window's navigation rule still applies.
Result<void> navigate(Window& window, std::string uri);

// Whether `uri` is a page of the application scheme (zentrova://localhost/...).
bool is_app_page_uri(std::string_view uri);

} // namespace zv::shell
