#pragma once
// Chat windows beside "main", each showing the page with a conversation of its own, and the
// opener of the system's settings pages.
#include <os_ui/chat_window_info.hpp>

#include <core/error.hpp>
#include <shell/app.hpp>

#include <string>
#include <vector>

namespace zv::os_ui {

// Label "conv-<n>" of the new window.
Result<std::string> open_new_chat_window(shell::App& app);
Result<void> focus_chat_window(shell::App& app, std::string const& label);
Result<std::vector<ChatWindowInfo>> list_chat_windows(shell::App& app);
// Only the two settings schemes, exact and case-sensitive.
bool is_os_settings_url(std::string const& url);
Result<void> open_os_settings_url(std::string const& url);

} // namespace zv::os_ui
