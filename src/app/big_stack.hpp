#pragma once
#include <core/error.hpp>
#include <shell/config.hpp>

namespace zv::app {

// Builds the compiled-in context on a thread with an 8 MiB stack and waits for it.
shell::Context create_context_on_big_stack();

} // namespace zv::app
