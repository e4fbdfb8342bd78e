/*
 * Joins the command table to the handlers: construction runs a bind function through TableBinder,
 * which files each accepted launcher under its table index, and dispatch later finds it by the
 * same index. Binding mistakes are collected rather than thrown, so install_commands can print
 * them all before it aborts.
 */
#include <dispatch/bindings.hpp>
#include <dispatch/dispatch.hpp>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace zv::dispatch {

namespace {

// Writes into the dispatcher's own members by reference, so it must not outlive them; the
// constructor keeps it for one bind call.
class TableBinder final : public shell::CommandBinder {
public:
    TableBinder(std::array<Launch, k_command_count>& launchers, std::vector<std::string>& problems)
        : m_launchers(launchers)
        , m_problems(problems)
    {
    }

    void attach(std::string_view name, shell::CommandKind kind, Launch launch) override
    {
        auto index = find_command(name);
        if (!index) {
            m_problems.push_back(fmt::format("command {} is not in the command table", name));
            return;
        }
        auto const& entry = command_table()[*index];
        if (entry.kind != kind) {
            m_problems.push_back(fmt::format("command {} is {} in the command table", name, entry.kind == shell::CommandKind::Sync ? "synchronous" : "asynchronous"));
            return;
        }
        // The launcher bound first stays in place.
        if (m_launchers[*index]) {
            m_problems.push_back(fmt::format("command {} is bound twice", name));
            return;
        }
        m_launchers[*index] = std::move(launch);
    }

private:
    std::array<Launch, k_command_count>& m_launchers;
    std::vector<std::string>& m_problems;
};

CommandDispatcher const& app_dispatcher()
{
    static CommandDispatcher const dispatcher(bind_all_commands);
    return dispatcher;
}

} // namespace

CommandDispatcher::CommandDispatcher(std::function<void(shell::CommandBinder&)> const& bind)
{
    TableBinder binder(m_launchers, m_problems);
    bind(binder);
}

// False both for a name outside the table and for a listed one with no launcher.
bool CommandDispatcher::is_bound(std::string_view name) const
{
    auto index = find_command(name);
    return index && m_launchers[*index];
}

// False means the call was left untouched and unanswered; true means it was rejected here or
// passed to its launcher.
bool CommandDispatcher::dispatch(shell::Invoke&& call) const
{
    auto index = find_command(call.command);
    if (!index)
        return false;
    auto const& launch = m_launchers[*index];
    if (!launch) {
        // Known to the page's vocabulary, but its component has not landed in this build.
        call.reply.reject(fmt::format("Command {} not found", call.command));
        return true;
    }
    launch(std::move(call));
    return true;
}

void install_commands()
{
    // The first use builds the dispatcher; later calls read the finished list, so repeating this
    // before a dispatch costs little. Listed commands without a launcher are not counted as
    // problems.
    auto const& problems = app_dispatcher().problems();
    if (problems.empty())
        return;
    for (auto const& p : problems)
        std::fprintf(stderr, "command binding error: %s\n", p.c_str());
    std::abort();
}

bool dispatch_app_command(shell::Invoke&& call)
{
    install_commands();
    return app_dispatcher().dispatch(std::move(call));
}

namespace {
// Checks every binding as the process starts, before any page call.
[[maybe_unused]] bool const k_installed_at_start = (install_commands(), true);
} // namespace

} // namespace zv::dispatch
