#pragma once
// What the window commands need of the display for our own windows: the monitor's work area,
// the window's frame, its focus, resizing and moving, its icon, and the opener of settings
// addresses. The windowed module fills it in; without a display there is none and the callers
// answer k_no_display.
#include <core/error.hpp>
#include <shell/window.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zv::os_ui {

// In the display's units (GTK's logical pixels).
struct Rect {
    int x { 0 }, y { 0 }, width { 0 }, height { 0 };
    bool operator==(Rect const&) const = default;
};

// Tightly packed RGBA, rows top to bottom.
struct RgbaImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width { 0 }, height { 0 };
    bool operator==(RgbaImage const&) const = default;
};

struct WindowOps {
    // The work area of the monitor the window is on, else of the primary monitor; none without one.
    std::optional<Rect> (*work_area)(shell::Window& window);
    // The outer frame (decorations included).
    Result<Rect> (*outer_frame)(shell::Window& window);
    Result<bool> (*has_focus)(shell::Window& window);
    // Sizes the outer frame to width x height.
    Result<void> (*resize_outer)(shell::Window& window, int width, int height);
    // Puts the frame's top-left corner at (x, y).
    Result<void> (*move)(shell::Window& window, int x, int y);
    // A PNG into 8-bit RGBA; none when it cannot be decoded.
    std::optional<RgbaImage> (*decode_png)(std::span<std::uint8_t const> png);
    Result<void> (*set_icon)(shell::Window& window, RgbaImage const& image);
    // Opens `uri` with the application registered for its scheme, and nothing else.
    Result<void> (*open_with_scheme_handler)(std::string const& uri);
};

// Set once by the setup hook when there is a display.
void set_window_ops(WindowOps const* ops);
WindowOps const* window_ops();

} // namespace zv::os_ui
