#pragma once
// Where the main window may lie and where a new chat window opens.
#include <os_ui/window_ops.hpp>
#include <shell/app.hpp>

#include <optional>
#include <utility>

namespace zv::os_ui {

// What fitting the main window into the work area changes; nothing when it already lies inside.
struct FitPlan {
    std::optional<std::pair<int, int>> size;
    std::pair<int, int> position;
    bool operator==(FitPlan const&) const = default;
};
// `position` none: the window's position could not be read (the work area's origin stands in).
std::optional<FitPlan> plan_main_window_fit(Rect work, std::pair<int, int> size, std::optional<std::pair<int, int>> position);

struct Geometry {
    double x { 0 }, y { 0 }, width { 0 }, height { 0 };
    bool operator==(Geometry const&) const = default;
};
inline constexpr Geometry k_fallback_geometry { 80, 80, 1200, 800 };

// The focused web-view window, else "main", else the fallback.
Geometry source_window_geometry(shell::App& app);
// Position and inner size of a chat window opened from `source`.
Geometry new_chat_window_geometry(Geometry source);

} // namespace zv::os_ui
