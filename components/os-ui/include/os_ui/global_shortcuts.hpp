#pragma once
#include <core/error.hpp>
#include <shell/app.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zv::os_ui {

// The default focus shortcut, unless `slot` says this build is a numbered parallel slot (only
// the unnumbered build on the machine owns it).
void register_global_shortcuts(shell::App& app, std::optional<std::uint32_t> slot);

// Called on every new dictation press; the first hook installed stays.
using PressHook = std::function<Result<bool>(shell::App&)>;
void set_dictation_press_hook(shell::App& app, PressHook hook);

// The rebind commands' work: null `accel` for dictation removes the shortcut.
Result<void> set_global_focus_shortcut(shell::App& app, std::string const& accel);
Result<void> set_global_dictation_shortcut(shell::App& app, std::optional<std::string> const& accel);

} // namespace zv::os_ui
