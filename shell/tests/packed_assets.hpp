#pragma once
// Page assets packed and listed as the build embeds them, for tests that serve their own page.
#include <shell/assets.hpp>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zv::test_shell {

// Brotli at level 5, as the build packs the page's assets.
inline std::string packed(std::string const& text)
{
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<uint8_t const*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// The entries point into `paths` and `blobs`, so the table is neither copied nor moved.
struct PackedAssetTable {
    std::vector<std::string> paths;
    std::vector<std::string> blobs;
    std::vector<zv::shell::AssetEntry> entries;

    explicit PackedAssetTable(std::vector<std::pair<std::string, std::string>> files)
    {
        // The asset table is looked up by path in order.
        std::ranges::sort(files);
        paths.reserve(files.size());
        blobs.reserve(files.size());
        for (auto const& [path, text] : files) {
            blobs.push_back(packed(text));
            paths.push_back(path);
            entries.push_back({ paths.back(), reinterpret_cast<unsigned char const*>(blobs.back().data()), blobs.back().size() });
        }
    }
    PackedAssetTable(PackedAssetTable const&) = delete;
    PackedAssetTable& operator=(PackedAssetTable const&) = delete;
};

} // namespace zv::test_shell
