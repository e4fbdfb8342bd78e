#include <webview_watch/webview_watch.hpp>

namespace zv::webview_watch {

Result<void> start_webview_watch(shell::App& app)
{
    if (!app.state<WebviewWatch>())
        return make_error("WebviewWatch state missing");
    // The watch thread itself is not built yet.
    return {};
}

} // namespace zv::webview_watch
