/*
 * Declares the entry point that attaches the connector commands to a binder.
 */
#pragma once
#include <shell/command/binder.hpp>

namespace zv::oauth_connectors {

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::oauth_connectors
