#pragma once
// The commands that belong to no component: the boot probe, the microphone keepalive, the
// recovery flag, and the identity of the running build.
#include <shell/command/binder.hpp>

#include <atomic>
#include <cstdint>

namespace zv::dispatch {

void bind_core_commands(shell::CommandBinder& binder);

// Page loads seen by this process, counted by js_boot_probe.
std::atomic<uint32_t>& boot_probe_counter();

} // namespace zv::dispatch
