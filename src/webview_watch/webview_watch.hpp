#pragma once
#include <atomic>
#include <core/error.hpp>
#include <shell/app.hpp>

namespace zv::webview_watch {

// What the web-view watch knows of the page's boot and heartbeats.
struct WebviewWatch {
    // Set by the watch thread, taken by the page.
    std::atomic<bool> recovery_flag { false };
};

// Starts the web-view watch thread; fails when the state is not registered.
Result<void> start_webview_watch(shell::App& app);

} // namespace zv::webview_watch
