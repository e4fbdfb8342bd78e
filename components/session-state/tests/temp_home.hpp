#pragma once
#include <core/fs.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zv::session_state::testing {

// A private folder for one test, removed afterwards.
struct TempDir {
    std::filesystem::path path;

    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-sstate-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
};

// The whole file, or "" when it cannot be read (tests compare it with what they expect).
inline std::string slurp(std::filesystem::path const& path) { return zv::fs::read_file(path).value_or(""); }

} // namespace zv::session_state::testing
