// The slot badge drawn into the icon, compared pixel by pixel with golden images.
#include <os_ui/desktop.hpp>
#include <os_ui/taskbar_badge.hpp>

#include <shell/testing/test_host.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace zv::os_ui;
namespace fs = std::filesystem;

namespace {

// A 64 x 64 icon whose every pixel differs from its neighbours, alpha included.
RgbaImage gradient_icon(std::uint32_t w = 64, std::uint32_t h = 64)
{
    // Four bytes a pixel, rows packed without padding; pixel (x, y) starts at (y * w + x) * 4.
    RgbaImage icon { std::vector<std::uint8_t>(size_t(w) * h * 4), w, h };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &icon.pixels[(size_t(y) * w + x) * 4];
            // At 64 wide, red runs from 0 to 252 without wrapping. Alpha stays between 128 and
            // 255, so a change to the transparency shows up as well.
            p[0] = std::uint8_t(x * 4), p[1] = std::uint8_t(y * 4), p[2] = std::uint8_t(x ^ y), p[3] = std::uint8_t(128 + (x + y) % 128);
        }
    return icon;
}

fs::path golden_path(std::string const& name)
{
    // Without the variable, the path is relative to the working directory, which must then be the
    // source root.
    char const* root = std::getenv("ZV_SOURCE_DIR");
    return fs::path(root ? root : ".") / "components/os-ui/tests/golden" / name;
}

std::vector<std::uint8_t> read_all(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::array<std::uint8_t, 4> pixel(RgbaImage const& image, std::uint32_t x, std::uint32_t y)
{
    auto const* p = &image.pixels[(size_t(y) * image.width + x) * 4];
    return { p[0], p[1], p[2], p[3] };
}

// Colour of the ring and of the digits.
constexpr std::array<std::uint8_t, 4> k_white { 255, 255, 255, 255 };
// Fill of the pill behind the digits.
constexpr std::array<std::uint8_t, 4> k_green { 59, 117, 95, 255 };

} // namespace

TEST(TaskbarBadge, MatchesTheGoldenImagesPixelByPixel)
{
    // One and two digits, with both ends of the range that is drawn: 100 already leaves the icon
    // as it was.
    for (std::uint32_t slot : { 0u, 7u, 42u, 99u }) {
        auto drawn = draw_slot_badge(gradient_icon(), slot);
        auto path = golden_path("badge-64-slot-" + std::to_string(slot) + ".rgba");
        // With the variable set, the files are rewritten from the current drawing and then
        // compared with it, so such a run checks nothing about the drawing itself.
        if (std::getenv("ZV_UPDATE_GOLDEN")) {
            fs::create_directories(path.parent_path());
            // The temporary stream closes at the end of this statement, so the bytes are on file
            // before read_all opens it.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(drawn.pixels.data()), std::streamsize(drawn.pixels.size()));
        }
        auto golden = read_all(path);
        // A missing file reads as empty and stops here, before the loop indexes both buffers by
        // one size.
        ASSERT_EQ(golden.size(), drawn.pixels.size()) << path;
        size_t differing = 0;
        // Counts bytes, not pixels, and gives one failure per slot instead of thousands.
        for (size_t i = 0; i < golden.size(); ++i)
            differing += golden[i] != drawn.pixels[i];
        EXPECT_EQ(differing, 0u) << "slot " << slot;
    }
}

TEST(TaskbarBadge, PixelsOutsideTheRingKeepTheIcon)
{
    auto icon = gradient_icon();
    auto drawn = draw_slot_badge(icon, 7);
    // 64 wide: badge 30 x 26 at (33, 37), ring 2 wide around it.
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            if (x < 31 || y < 35) {
                // The limits are 33 - 2 and 37 - 2, the ring's left and top edges. The badge ends
                // one pixel short of the right and bottom edges, so only these two sides leave a
                // band to check.
                ASSERT_EQ(pixel(drawn, x, y), pixel(icon, x, y)) << x << "," << y;
            }
    EXPECT_EQ(pixel(drawn, 33 + 15, 37 + 1), k_green);
    EXPECT_EQ(pixel(drawn, 33 + 15, 35), k_white);
}

TEST(TaskbarBadge, WorkedSizesOfTheFullIcon)
{
    // Fully transparent black, so a pixel the badge does not touch reads as four zeros.
    RgbaImage icon { std::vector<std::uint8_t>(512 * 512 * 4, 0), 512, 512 };
    auto one = draw_slot_badge(icon, 1);
    // Badge (257, 287) 245 x 215; glyph cell 22; the text of one digit starts at (324, 317).
    EXPECT_EQ(pixel(one, 257 + 122, 287 + 2), k_green);
    // Three rows above the badge is still ring and seven rows above is bare icon, which bounds the
    // ring's thickness.
    EXPECT_EQ(pixel(one, 257 + 122, 287 - 3), k_white);
    EXPECT_EQ(pixel(one, 257 + 122, 287 - 7), (std::array<std::uint8_t, 4> { 0, 0, 0, 0 }));
    // The corner of the badge rectangle lies outside the pill.
    EXPECT_EQ(pixel(one, 257, 287), (std::array<std::uint8_t, 4> { 0, 0, 0, 0 }));
    // Row 0 of "1" lights column 2 only: x 368..389, y 317..338.
    EXPECT_EQ(pixel(one, 368, 317), k_white);
    // The last pixel of the cell: 368 + 22 - 1 = 389 and 317 + 22 - 1 = 338. The two checks below
    // step just outside it on either side.
    EXPECT_EQ(pixel(one, 389, 338), k_white);
    EXPECT_EQ(pixel(one, 367, 317), k_green);
    EXPECT_EQ(pixel(one, 390, 317), k_green);

    auto two = draw_slot_badge(icon, 12);
    // Two digits: badge (175, 287) 327 wide; text 242 wide from 175 + 42 = 217; "2" starts at 217 + 132.
    EXPECT_EQ(pixel(two, 175 + 3, 287 + 107), k_green);
    // The same point, x = 178, lies left of the one-digit badge, which starts at 257: the pill
    // widens to the left.
    EXPECT_EQ(pixel(one, 175 + 3, 287 + 107), (std::array<std::uint8_t, 4> { 0, 0, 0, 0 }));
    // Row 0 of "1" (0x04) at column 2 of the first glyph; row 0 of "2" (0x0E) at its column 1.
    EXPECT_EQ(pixel(two, 217 + 44, 317), k_white);
    // The step of 132 between glyphs is six cells of 22, five columns and a gap, so two digits
    // take 11 cells, 242 wide.
    EXPECT_EQ(pixel(two, 349 + 22, 317), k_white);
    // Column 0 of 0x0E is unlit, so the pill shows through.
    EXPECT_EQ(pixel(two, 349, 317), k_green);
}

TEST(TaskbarBadge, SlotsOfThreeDigitsAndTinyImagesStayWithinBounds)
{
    auto icon = gradient_icon();
    // Three digits are not drawn: the image comes back unchanged, up to the largest 32-bit slot.
    EXPECT_EQ(draw_slot_badge(icon, 100), icon);
    EXPECT_EQ(draw_slot_badge(icon, 4294967295u), icon);
    auto tiny = gradient_icon(1, 1);
    auto drawn = draw_slot_badge(tiny, 5);
    EXPECT_EQ(drawn.width, 1u);
    EXPECT_EQ(drawn.pixels.size(), 4u);
    // Narrow and tall with two digits, so the badge's proportions cannot fit the width; the check
    // is that the buffer keeps its size.
    auto thin = draw_slot_badge(gradient_icon(3, 200), 88);
    EXPECT_EQ(thin.pixels.size(), 3u * 200 * 4);
}

TEST(TaskbarBadge, TheEmbeddedIconIsAPng)
{
    auto png = embedded_icon_png();
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[0], 0x89);
    EXPECT_EQ(png[1], 'P');
}

TEST(TaskbarBadge, AWindowlessStartDecodesNothingAndWarnsOfNothing)
{
    // The operations are process-wide, and another test may have installed them; the windowless
    // path can then not be reached.
    if (window_ops())
        GTEST_SKIP() << "window operations are installed in this process";
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    spdlog::default_logger()->sinks().push_back(sink);
    zv::shell::testing::BareWindow window(zv::shell::WindowConfig { .label = "main" });
    auto set = set_slot_badge_icon(window, 3);
    auto& sinks = spdlog::default_logger()->sinks();
    // The logger outlives this test while the sink writes to the local stream, so the sink is
    // detached before the stream goes away.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    // Having no window operations counts as success, not as an error.
    EXPECT_TRUE(set);
    EXPECT_EQ(out.str(), "");
}
