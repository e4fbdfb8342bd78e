#pragma once
#include <shell/app.hpp>

namespace zv::bug_reporter {

// Starts the loopback bug-reporter API on its own thread.
void start_bug_reporter_api(shell::App& app);

} // namespace zv::bug_reporter
