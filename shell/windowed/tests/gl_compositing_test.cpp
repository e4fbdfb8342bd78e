// Whether the web views composite without GL: only a DRM render node this process can open counts
// as a GPU.
#include <shell/gl_compositing.hpp>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(GlCompositing, OnlyARenderNodeThatOpensCountsAsAGpu)
{
    auto root = fs::temp_directory_path() / ("zv-dri-" + std::to_string(::getpid()));
    struct Case {
        char const* name;
        std::vector<std::pair<char const*, bool>> entries; // name, is a directory
        bool gpu;
    };
    std::vector<Case> const cases {
        { "no folder", {}, false },
        { "empty folder", {}, false },
        { "display node only", { { "card0", false } }, false },
        { "render node", { { "card0", false }, { "renderD128", false } }, true },
        // Something named like a node that cannot be opened for writing is no way to the GPU.
        { "render node that does not open", { { "renderD128", true } }, false },
        { "second render node opens", { { "renderD128", true }, { "renderD129", false } }, true },
    };
    for (auto const& c : cases) {
        fs::remove_all(root);
        auto dir = root / "dri";
        if (std::string(c.name) != "no folder")
            fs::create_directories(dir);
        for (auto const& [name, is_dir] : c.entries) {
            if (is_dir)
                fs::create_directories(dir / name);
            else
                std::ofstream(dir / name) << "";
        }
        EXPECT_EQ(zv::shell::has_usable_render_node(dir), c.gpu) << c.name;
    }
    fs::remove_all(root);
}
