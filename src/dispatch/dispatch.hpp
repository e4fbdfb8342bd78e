#pragma once
// The command dispatcher: a page call's name becomes its command's wrapper or launcher.
#include <core/error.hpp>
#include <dispatch/command_table.hpp>
#include <shell/command/binder.hpp>
#include <shell/invoke.hpp>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace zv::dispatch {

// The shell's command handler: true when the name is in the table (the call is then answered,
// a name whose component has not bound it with "Command {} not found"); false for an unknown
// name, which the shell answers.
bool dispatch_app_command(shell::Invoke&& call);

// Binds every component's commands once; a binding that does not fit the table stops the
// process with its message. Runs at the latest on the first dispatch.
void install_commands();

// One table's worth of handlers, filled by a bind function.
class CommandDispatcher {
public:
    explicit CommandDispatcher(std::function<void(shell::CommandBinder&)> const& bind);

    // Binding problems (unknown name, wrong kind, bound twice); empty when all fit.
    std::vector<std::string> const& problems() const { return m_problems; }
    bool is_bound(std::string_view name) const;
    bool dispatch(shell::Invoke&& call) const;

private:
    std::array<shell::CommandBinder::Launch, k_command_count> m_launchers;
    std::vector<std::string> m_problems;
};

} // namespace zv::dispatch
