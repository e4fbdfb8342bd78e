#pragma once
// A fresh folder for one test, and a temporary home in one: what most native suites set up first.
//
//   zv::test::TempDir dir("zv-journal");     // /tmp/zv-journal-XXXXXX, removed with all it holds
//   zv::test::TempHome home("zv-park");      // HOME=<root>/home, XDG_DATA_HOME=<root>/data, no APPDATA
//   write_text(home.dot() / "keys.json", "{}");
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zv::test {

namespace fs = std::filesystem;

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "zv-test")
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            m_path = fs::canonical(pattern);
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test may have taken its own rights away from the folder.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

// HOME, XDG_DATA_HOME and APPDATA as a test sets them, given back as they were afterwards.
class TempHome {
public:
    explicit TempHome(std::string_view prefix = "zv-home")
        : m_dir(prefix)
    {
        fs::create_directories(home());
        set("HOME", home().string());
        set("XDG_DATA_HOME", data().string());
        set("APPDATA", std::nullopt);
    }
    ~TempHome()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            put(it->first, it->second);
    }

    fs::path const& root() const { return m_dir.path(); }
    fs::path home() const { return root() / "home"; }
    fs::path data() const { return root() / "data"; }
    // The application's dot-folder in the home.
    fs::path dot() const { return home() / ".kelvra"; }

    // Sets (or, with nullopt, removes) one more variable for the test's lifetime.
    void set(char const* name, std::optional<std::string> const& value)
    {
        char const* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        put(name, value);
    }

private:
    static void put(std::string const& name, std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    TempDir m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Writes `text` as the whole file, making its folders.
inline void write_text(fs::path const& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The whole file, or "" when it cannot be read.
inline std::string read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace zv::test
