#pragma once
#include <shell/app.hpp>
#include <shell/window.hpp>
#include <string>

namespace zv::webview_watch {

// The shell's page-load hook: a load starting in the window "main" opens a new boot-offer generation.
void on_main_page_load(shell::Window& window, std::string const& url);
void set_page_load_app(shell::App& app);

} // namespace zv::webview_watch
