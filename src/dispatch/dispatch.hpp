#pragma once
#include <shell/invoke.hpp>

namespace zv::dispatch {

// The shell's command handler: true when the name is a known command (which then answers),
// false for an unknown name (the shell answers "Command {} not found").
bool dispatch_app_command(shell::Invoke&& call);

} // namespace zv::dispatch
