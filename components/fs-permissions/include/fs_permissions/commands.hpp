#pragma once
#include <shell/command/binder.hpp>

namespace zv::fs_permissions {

// fs_permissions_evaluate, fs_permissions_grant, fs_permissions_revoke, fs_permissions_list.
void bind_commands(shell::CommandBinder& binder);

} // namespace zv::fs_permissions
