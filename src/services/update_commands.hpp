#pragma once
// `win_update_stage` and `win_update_install`: the page's two steps of a silent update, over the
// signed-update service.
#include <shell/app.hpp>
#include <shell/command/binder.hpp>

#include <string>

namespace zv::services {

// Sent to the main window whose close is held, so that its page saves and installs.
inline constexpr char const* k_close_requested_event = "zentrova://close-requested";

void bind_update_commands(shell::CommandBinder& binder);

// A close request of `label`: true when it must be held because an update is staged. Only the
// main window's first close is held; the page answers by installing, or by closing it again.
bool hold_close_for_staged_update(shell::App& app, std::string const& label);

} // namespace zv::services
