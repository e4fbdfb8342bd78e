#pragma once
#include <shell/command/binder.hpp>

namespace zv::media {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::media
