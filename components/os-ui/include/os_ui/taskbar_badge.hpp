#pragma once
// The slot number drawn as a rounded badge in the bottom-right corner of the application icon.
#include <os_ui/window_ops.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace zv::os_ui {

// A copy of `icon` with the badge of `slot`; slots of three digits or more leave it plain.
RgbaImage draw_slot_badge(RgbaImage icon, std::uint32_t slot);
// The embedded 512 x 512 icon.png.
std::span<std::uint8_t const> embedded_icon_png();
// The embedded icon decoded and badged; none when it cannot be decoded (or without a display).
std::optional<RgbaImage> compose_icon_with_badge(std::uint32_t slot);

} // namespace zv::os_ui
