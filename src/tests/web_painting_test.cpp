// Whether the web processes are told to paint on the CPU, on a DRI folder of each kind.
#include <app/web_painting.hpp>

#include <zv_test/temp_home.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// DanglingRenderNode differs from CardOnly in that the node's name is listed in the folder, yet
// opening it fails.
enum class Dri { Missing, Empty, CardOnly, RenderNode, DanglingRenderNode };

// Builds the folder under root, which must already exist, and returns its path. For Missing the
// path is returned without anything being created. The nodes are empty plain files, so a usable
// one here is simply one that opens.
fs::path make_dri(fs::path const& root, Dri kind)
{
    auto dir = root / "dri";
    if (kind == Dri::Missing)
        return dir;
    fs::create_directory(dir);
    // RenderNode gets the card as well, so renderD128 is its only difference from CardOnly.
    if (kind == Dri::CardOnly || kind == Dri::RenderNode)
        std::ofstream(dir / "card0") << "";
    if (kind == Dri::RenderNode)
        std::ofstream(dir / "renderD128") << "";
    // Nothing creates the link's target, so opening the node fails although a directory listing
    // shows it.
    if (kind == Dri::DanglingRenderNode)
        fs::create_symlink(root / "gone", dir / "renderD128");
    return dir;
}

TEST(WebPainting, CpuOnlyWhereNoGpuCanBeReachedAndTheUserHasNotChosen)
{
    struct Case {
        char const* name;
        Dri dri;
        // Null means the user has not chosen. Either choice, "0" or "1", makes the expected answer
        // false, even with no GPU present.
        char const* cpu_painting;
        // This matters only while cpu_painting is null: "1" and "TRUE" force CPU painting despite
        // a usable node, while "0" and "maybe" leave the decision to the folder.
        char const* always_software;
        bool cpu;
    };
    Case const cases[] = {
        { "no DRI folder (a headless server, a container)", Dri::Missing, nullptr, nullptr, true },
        { "an empty DRI folder", Dri::Empty, nullptr, nullptr, true },
        { "a display card but no render node", Dri::CardOnly, nullptr, nullptr, true },
        { "a render node that cannot be opened", Dri::DanglingRenderNode, nullptr, nullptr, true },
        { "a usable render node", Dri::RenderNode, nullptr, nullptr, false },
        { "a render node, Mesa told to render in software", Dri::RenderNode, nullptr, "1", true },
        { "a render node, Mesa's software word in capitals", Dri::RenderNode, nullptr, "TRUE", true },
        { "a render node, Mesa's software switch off", Dri::RenderNode, nullptr, "0", false },
        { "a render node, a word Mesa does not read as true", Dri::RenderNode, nullptr, "maybe", false },
        { "no GPU, but the user asked for GPU painting", Dri::Missing, "0", nullptr, false },
        { "no GPU, the user already asked for CPU painting", Dri::Missing, "1", "1", false },
    };
    for (auto const& c : cases) {
        // Each case has its own directory, so a node made for one cannot change the answer of the
        // next.
        zv::test::TempDir temp;
        auto dri = make_dri(temp.path(), c.dri);
        EXPECT_EQ(zv::app::should_paint_on_cpu(dri, c.cpu_painting, c.always_software), c.cpu) << c.name;
    }
}

} // namespace
