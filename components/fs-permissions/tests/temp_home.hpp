/*
 * Isolates tests that depend on HOME by redirecting it to a scratch folder and undoing that on
 * destruction, with a helper that writes exact bytes to a file.
 */
#pragma once
// A fresh temporary folder set as HOME for the lifetime of one test.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace zv::fs_permissions::testing {

class TempHome {
public:
    TempHome()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer.
        std::string tmpl = (std::filesystem::temp_directory_path() / "zv-fsperm-XXXXXX").string();
        m_root = ::mkdtemp(tmpl.data());
        // Symbolic links are resolved so that paths built from the root compare equal to resolved
        // ones.
        m_root = std::filesystem::canonical(m_root);
        if (auto* old = std::getenv("HOME"))
            m_old_home = old;
        std::filesystem::create_directories(home());
        ::setenv("HOME", home().c_str(), 1);
    }
    ~TempHome()
    {
        if (m_old_home)
            ::setenv("HOME", m_old_home->c_str(), 1);
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    std::filesystem::path const& root() const { return m_root; }
    std::filesystem::path home() const { return m_root / "home"; }

private:
    std::filesystem::path m_root;
    std::optional<std::string> m_old_home;
};

inline void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

} // namespace zv::fs_permissions::testing
