#pragma once
// A temporary HOME and project folder for one test, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace zv::tools::testing {

class TempDirs {
public:
    TempDirs()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zv-files-XXXXXX").string();
        m_root = std::filesystem::canonical(::mkdtemp(tmpl.data()));
        if (auto* old = std::getenv("HOME"))
            m_old_home = old;
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(project());
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    }
    ~TempDirs()
    {
        if (m_old_home)
            ::setenv("HOME", m_old_home->c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    std::filesystem::path const& root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }
    std::filesystem::path project() const { return m_root / "proj"; }

private:
    std::filesystem::path m_root;
    std::optional<std::string> m_old_home;
};

inline void write_file(std::filesystem::path const& path, std::string const& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string read_whole(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace zv::tools::testing
