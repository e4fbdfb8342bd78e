#include <webview_watch/page_load.hpp>

namespace zv::webview_watch {

// The web-view watch is not built yet: there is no boot offer to renew.
void on_main_page_load(shell::Window&, std::string const&) { }

} // namespace zv::webview_watch
