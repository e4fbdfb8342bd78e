#pragma once
// The watch's world in the running application: the shell, the park-events journal, the freeze
// black box and the recovery assistant.
#include <recovery/recovery_controller.hpp>
#include <webview_watch/webview_watch.hpp>

namespace zv::webview_watch {

// `recovery` overrides the recovery controller's defaults (tests name another executable).
std::unique_ptr<WatchEnv> app_watch_env(shell::App& app, recovery::RecoveryControllerOptions recovery = {});

} // namespace zv::webview_watch
