/*
 * Gives tests a scratch directory that lives as long as one TempDir object, plus helpers that
 * write and read whole files byte for byte.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::conversations::test_support {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "conv-test-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir()
    {
        // With an error_code, file system errors are stored in ec instead of thrown, as a throwing
        // destructor would end the test run.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline void write_text(std::filesystem::path const& p, std::string const& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(std::filesystem::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace zv::conversations::test_support
