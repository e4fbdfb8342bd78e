#pragma once
// The recovery assistant's run mode: one small independent window talking to its parent over
// standard input and output.
#include <core/error.hpp>
#include <shell/config.hpp>
#include <shell/host.hpp>
#include <shell/windowed_host.hpp>

#include <functional>
#include <memory>
#include <string>

namespace zv::recovery {

// The windowed host the assistant's window needs; without one the mode ends quietly.
struct RecoveryHost {
    std::function<std::unique_ptr<shell::Host>(std::string label, shell::PrivateWebView view)> make;
    std::function<Result<void>(shell::Window& window, std::string uri)> navigate;
};

// Takes the compiled-in context; returns when the mode gives up before its window exists,
// otherwise the process ends from the window's event loop.
void run_recovery_child(shell::Context context, RecoveryHost host, int argc, char** argv);

} // namespace zv::recovery
