#pragma once
// The window operations of desktop integration on GTK: work area, frame, focus, size, position,
// icon, and the scheme handler opener.
#include <os_ui/window_ops.hpp>

namespace zv::shell {

os_ui::WindowOps const* gtk_window_ops();

} // namespace zv::shell
