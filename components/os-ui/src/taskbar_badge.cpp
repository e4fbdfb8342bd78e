#include <os_ui/taskbar_badge.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

extern "C" {
extern std::uint8_t const zv_icon_png_start[];
extern std::uint8_t const zv_icon_png_end[];
}

namespace zv::os_ui {

namespace {

using Colour = std::array<std::uint8_t, 4>;
constexpr Colour k_ring { 255, 255, 255, 255 };
constexpr Colour k_fill { 59, 117, 95, 255 };
constexpr Colour k_digit { 255, 255, 255, 255 };

// 5 x 7 glyphs, one byte a row, bit 0x10 the leftmost column.
constexpr std::array<std::array<std::uint8_t, 7>, 10> k_glyphs { {
    { 0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E },
    { 0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E },
    { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F },
    { 0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E },
    { 0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02 },
    { 0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E },
    { 0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E },
    { 0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08 },
    { 0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E },
    { 0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C },
} };

// Truncation toward zero, saturating at both ends of u32.
std::uint32_t to_u32(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 4294967296.0f)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

std::uint32_t minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

struct Pill {
    float radius, cx1, cx2, cy;
    bool contains(std::uint32_t x, std::uint32_t y) const
    {
        float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        float dy = py - cy;
        if (px < cx1)
            return (px - cx1) * (px - cx1) + dy * dy <= radius * radius;
        if (px > cx2)
            return (px - cx2) * (px - cx2) + dy * dy <= radius * radius;
        return std::fabs(dy) <= radius;
    }
};

class Canvas {
public:
    explicit Canvas(RgbaImage& image)
        : m_image(image)
    {
    }
    void put(std::uint32_t x, std::uint32_t y, Colour const& c)
    {
        if (x >= m_image.width || y >= m_image.height)
            return;
        std::copy(c.begin(), c.end(), m_image.pixels.begin() + 4 * (static_cast<size_t>(y) * m_image.width + x));
    }
    void fill_pill(std::uint32_t x0, std::uint32_t y0, std::uint64_t w, std::uint64_t h, Pill const& pill, Colour const& c)
    {
        auto y_end = std::min<std::uint64_t>(m_image.height, y0 + h);
        auto x_end = std::min<std::uint64_t>(m_image.width, x0 + w);
        for (std::uint64_t y = y0; y < y_end; ++y)
            for (std::uint64_t x = x0; x < x_end; ++x)
                if (pill.contains(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)))
                    put(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), c);
    }

private:
    RgbaImage& m_image;
};

} // namespace

RgbaImage draw_slot_badge(RgbaImage icon, std::uint32_t slot)
{
    auto digits = std::to_string(slot);
    std::uint32_t n = static_cast<std::uint32_t>(digits.size());
    std::uint32_t W = icon.width, H = icon.height;
    if ((n != 1 && n != 2) || icon.pixels.size() != 4ull * W * H)
        return icon;
    float fw = static_cast<float>(W), fh = static_cast<float>(H);
    std::uint32_t bw = to_u32(fw * (n == 1 ? 0.48f : 0.64f));
    std::uint32_t m = to_u32(fw * 0.02f);
    std::uint32_t bh = to_u32(fh * 0.42f);
    std::uint32_t x0 = minus(W, bw + m);
    std::uint32_t y0 = minus(H, bh + m);
    std::uint32_t b = std::max<std::uint32_t>(W / 80, 2);
    float r = static_cast<float>(bh / 2);

    Canvas canvas(icon);
    // The ring: the badge grown by b on every side; the fill then leaves it as a border.
    std::uint32_t ox0 = minus(x0, b), oy0 = minus(y0, b);
    std::uint64_t ow = std::uint64_t(bw) + 2 * b, oh = std::uint64_t(bh) + 2 * b;
    float outer = static_cast<float>(b) + r;
    canvas.fill_pill(ox0, oy0, ow, oh,
        Pill { outer, static_cast<float>(ox0) + outer, static_cast<float>(ox0 + ow) - outer, static_cast<float>(oy0 + oh / 2) }, k_ring);
    canvas.fill_pill(x0, y0, bw, bh,
        Pill { r, static_cast<float>(x0) + r, static_cast<float>(x0) + static_cast<float>(bw) - r, static_cast<float>(y0) + r }, k_fill);

    std::uint32_t s = to_u32(static_cast<float>(bh) * 0.72f);
    std::uint32_t cell = s / 7;
    std::uint32_t p = std::max<std::uint32_t>(1, cell);
    std::uint32_t g = cell >= 3 ? cell : 2;
    std::uint32_t text_width = 5 * p * n + g * (n - 1);
    std::uint32_t tx = x0 + minus(bw, text_width) / 2;
    std::uint32_t ty = y0 + minus(bh, 7 * p) / 2;
    for (std::uint32_t k = 0; k < n; ++k) {
        auto const& glyph = k_glyphs[static_cast<size_t>(digits[k] - '0')];
        std::uint64_t left = std::uint64_t(tx) + std::uint64_t(k) * (5 * p + g);
        for (std::uint32_t row = 0; row < 7; ++row)
            for (std::uint32_t col = 0; col < 5; ++col) {
                if (!(glyph[row] & (0x10 >> col)))
                    continue;
                for (std::uint64_t dy = 0; dy < p; ++dy)
                    for (std::uint64_t dx = 0; dx < p; ++dx) {
                        std::uint64_t x = left + col * p + dx, y = std::uint64_t(ty) + row * p + dy;
                        if (x < W && y < H)
                            canvas.put(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), k_digit);
                    }
            }
    }
    return icon;
}

std::span<std::uint8_t const> embedded_icon_png()
{
    return { zv_icon_png_start, static_cast<size_t>(zv_icon_png_end - zv_icon_png_start) };
}

std::optional<RgbaImage> compose_icon_with_badge(std::uint32_t slot)
{
    auto const* ops = window_ops();
    if (!ops)
        return std::nullopt;
    auto icon = ops->decode_png(embedded_icon_png());
    if (!icon)
        return std::nullopt;
    return draw_slot_badge(std::move(*icon), slot);
}

} // namespace zv::os_ui
