#pragma once
// A fresh folder under the temporary directory for one test, removed with all it holds.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zv::test_support {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string t = (std::filesystem::temp_directory_path() / "zv-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
};

} // namespace zv::test_support
