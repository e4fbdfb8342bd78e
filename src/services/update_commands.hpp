#pragma once
// `win_update_stage` and `win_update_install`: the page's two steps of a silent update, over the
// signed-update service.
#include <shell/command/binder.hpp>

namespace zv::services {

void bind_update_commands(shell::CommandBinder& binder);

} // namespace zv::services
