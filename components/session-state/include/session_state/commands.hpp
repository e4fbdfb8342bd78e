#pragma once
// The session-state commands of the command table.
#include <session_state/service.hpp>

#include <memory>

namespace zv::shell {
class App;
class CommandBinder;
}

namespace zv::session_state {

// The session-state and handover-plan commands.
void bind_commands(zv::shell::CommandBinder& binder);

// The application's one service (and so its one write lock), created on first use.
std::shared_ptr<SessionStateService> session_state_service(zv::shell::App& app);

} // namespace zv::session_state
