#include <core/paths.hpp>
#include <services/opener_rule.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zv::services;

namespace {

// A stand-in for xdg-open first on PATH that appends each argument it gets to a record file.
class OpenerRule : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/zv-opener-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_root = fs::canonical(templ);
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "files");
        m_record = m_root / "opened.txt";
        write(m_root / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + m_record.string() + "'\n", 0755);
        if (char const* old = std::getenv("PATH"))
            m_old_path = old;
        ::setenv("PATH", ((m_root / "bin").string() + ":" + m_old_path.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override
    {
        if (m_old_path)
            ::setenv("PATH", m_old_path->c_str(), 1);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    static void write(fs::path const& p, std::string const& text, fs::perms mode)
    {
        std::ofstream(p) << text;
        fs::permissions(p, mode);
    }
    static void write(fs::path const& p, std::string const& text, int mode) { write(p, text, static_cast<fs::perms>(mode)); }

    // The stand-in runs in the background: the record is polled for, generously.
    std::string record_after(size_t lines)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        do {
            std::ifstream in(m_record);
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return text;
    }

    fs::path m_root;
    fs::path m_record;
    std::optional<std::string> m_old_path;
};

TEST_F(OpenerRule, RunnableFilesAreShownInTheirFolderAndOptionLikePathsRefused)
{
    auto files = m_root / "files";
    write(files / "report.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/x'\n", 0755);
    write(files / "run.sh", "#!/bin/sh\necho hi\n", 0644);
    write(files / "tool", "#!/bin/sh\necho hi\n", 0755);
    write(files / "Setup.EXE", "MZ", 0644);
    write(files / "notes.txt", "hello\n", 0644);
    fs::create_symlink(files / "run.sh", files / "innocent.txt");
    fs::create_directories(files / "folder.desktop");

    struct Row {
        std::string path;
        bool refused;
        std::string handed;
    };
    std::vector<Row> rows {
        { (files / "report.desktop").string(), false, files.string() },
        { (files / "run.sh").string(), false, files.string() },
        { (files / "tool").string(), false, files.string() },
        { (files / "Setup.EXE").string(), false, files.string() },
        { (files / "innocent.txt").string(), false, files.string() },
        { (files / "missing.txt").string(), false, files.string() },
        { "-e", true, "" },
        { "--help", true, "" },
        { "notes.txt", true, "" },
        { "./notes.txt", true, "" },
        { "", true, "" },
        // The neighbours that must still open: a plain document and a folder.
        { (files / "notes.txt").string(), false, (files / "notes.txt").string() },
        { (files / "folder.desktop").string(), false, (files / "folder.desktop").string() },
    };
    std::string expected;
    for (auto const& row : rows) {
        auto opened = open_path_safely(row.path, m_root / "copies");
        EXPECT_EQ(!opened, row.refused) << row.path;
        if (!row.refused)
            expected += row.handed + "\n";
        // One row at a time, so that the record keeps the rows' order.
        EXPECT_EQ(record_after(static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n'))), expected)
            << row.path;
    }
}

TEST_F(OpenerRule, RevealRefusesOptionLikeAndRelativePaths)
{
    auto notes = m_root / "files" / "notes.txt";
    write(notes, "hello\n", 0644);
    for (std::string bad : { "-e", "--help", "notes.txt", "" })
        EXPECT_FALSE(reveal_path(bad)) << bad;
    ASSERT_TRUE(reveal_path(notes.string()));
    EXPECT_EQ(record_after(1), (m_root / "files").string() + "\n");
}

TEST_F(OpenerRule, OpenerIsFoundOnlyInAbsolutePathFolders)
{
    // A relative entry would take whatever the current folder holds.
    fs::create_directories(m_root / "cwd" / "rel");
    write(m_root / "cwd" / "rel" / "xdg-open", "#!/bin/sh\ntouch '" + (m_root / "WRONG").string() + "'\n", 0755);
    auto old_cwd = fs::current_path();
    fs::current_path(m_root / "cwd");
    ::setenv("PATH", ("rel:" + (m_root / "bin").string()).c_str(), 1);
    auto found = zv::find_program_on_path("xdg-open");
    fs::current_path(old_cwd);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, m_root / "bin" / "xdg-open");
    ::setenv("PATH", "rel", 1);
    EXPECT_FALSE(zv::find_program_on_path("xdg-open"));
}

TEST(OpenerRuleNames, RunnableExtensionsAnyCaseButNotLookalikes)
{
    for (auto name : { "a.desktop", "A.SH", "x.AppImage", "dir/run.py", "b.jar", "c.Bat" })
        EXPECT_TRUE(has_runnable_extension(name)) << name;
    for (auto name : { "notes.txt", "report.pdf", "desktop", "sh", "a.sh.txt", "x.", "dir.sh/readme" })
        EXPECT_FALSE(has_runnable_extension(name)) << name;
}

} // namespace
