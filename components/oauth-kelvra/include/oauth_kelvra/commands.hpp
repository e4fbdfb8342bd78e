#pragma once
#include <shell/command/binder.hpp>

namespace zv::oauth_kelvra {

// `shared_api_key_read`, `shared_api_key_write`, `shared_api_key_clear` and their
// `preprod_api_key_*` twins.
void bind_commands(shell::CommandBinder& binder);

} // namespace zv::oauth_kelvra
