#pragma once
// The recovery assistant's run mode: one small independent window talking to its parent over
// standard input and output.
#include <shell/config.hpp>

namespace zv::recovery {

// Takes the compiled-in context; returns when the mode gives up before its window exists,
// otherwise the process ends from the window's event loop.
void run_recovery_child(shell::Context context, int argc, char** argv);

} // namespace zv::recovery
