#pragma once
#include <shell/command/binder.hpp>

namespace zv::bug_reporter {

// `ui_issue_capture_webview`, `bug_reporter_direct_send_enabled` and
// `bug_reporter_set_direct_send_enabled`.
void bind_commands(shell::CommandBinder& binder);

} // namespace zv::bug_reporter
