// A confined command plants links in its project to the user's start files, keys and whole home;
// the page's file service, and the scoped commands behind the page's tools, must never reach them
// through it, while the same names as plain project files are written and read.
#include <services/services.hpp>

#include <config/context.hpp>
#include <fs_permissions/grant_commands.hpp>
#include <shell/app.hpp>
#include <shell/capabilities.hpp>
#include <shell/testing/test_host.hpp>
#include <tools/files/scoped_fs.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zv_test/tree_snapshot.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using zv::tools::ScopedFsError;

using zv::test::read_text;
using zv::test::write_text;

// One page call of the table: the command, its arguments but the path, the path in the project
// of planted links and the path of the twin in the project of plain files.
struct Row {
    char const* command;
    json args;
    char const* planted;
    char const* plain;
};

class PageFileLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Under /tmp, which several of the service's write scopes allow: a link followed there
        // would be judged in scope.
        m_base = stdfs::path("/tmp") / ("zv-page-links-" + std::to_string(::getpid()));
        stdfs::remove_all(m_base);
        stdfs::create_directories(m_base / "home");
        m_home = stdfs::canonical(m_base / "home");
        if (char const* old = std::getenv("HOME"))
            m_old_home = old;
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_base / "data").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("APPDATA");

        write_text(m_home / ".bashrc", "BASHRC");
        write_text(m_home / ".profile", "PROFILE");
        write_text(m_home / ".ssh" / "id_rsa", "PRIVATE KEY");
        write_text(m_home / ".ssh" / "authorized_keys", "ssh-ed25519 AAAA user");
        write_text(m_home / "-running_tasklist_a.md", "TASKS");
        write_text(m_home / "Documents" / "report.txt", "REPORT");
        stdfs::create_directories(m_home / ".kelvra");

        // What a confined command can make in its project: absolute and relative links, a link
        // to a link, and one to the whole home.
        m_planted = m_home / "work" / "planted";
        stdfs::create_directories(m_planted / "sub");
        stdfs::create_symlink(m_home / ".bashrc", m_planted / ".uifx-scratch.md");
        stdfs::create_symlink("../../.profile", m_planted / "notes.md");
        stdfs::create_symlink("notes.md", m_planted / "chain");
        stdfs::create_directory_symlink(m_home, m_planted / "homelnk");
        stdfs::create_directory_symlink("../..", m_planted / "up");
        stdfs::create_symlink(m_home / "Documents" / "report.txt", m_planted / "report.txt");

        // The same names as plain files and folders.
        m_plain = m_home / "work" / "plain";
        for (auto const* name : { ".uifx-scratch.md", "notes.md", "chain", "homelnk/id.txt", "homelnk/keys.txt",
                 "homelnk/-running_tasklist_a.md", "up/.bashrc", "report.txt" })
            write_text(m_plain / name, std::string("plain ") + name);
        stdfs::create_directories(m_plain / "sub");

        auto caps = zv::shell::Capabilities::parse(
            zv::config::capabilities_json(), { { "makerApiOrigin", "https://api.maker.test" } });
        ASSERT_TRUE(caps) << caps.error().message;
        zv::shell::Context context;
        context.config.identifier = "com.example.page-links";
        context.capabilities = std::make_shared<zv::shell::Capabilities const>(std::move(*caps));
        zv::shell::AppBuilder builder;
        builder.plugin(zv::services::file_system());
        auto built = builder.build(std::move(context), std::make_unique<zv::shell::testing::RecordingHost>());
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
        m_home_before = home_files();
    }
    void TearDown() override
    {
        m_app.reset();
        if (m_old_home)
            ::setenv("HOME", m_old_home->c_str(), 1);
        std::error_code ec;
        stdfs::remove_all(m_base, ec);
    }

    zv::shell::testing::Answer page_fs(std::string const& command, json args)
    {
        auto future = zv::shell::testing::start_call(*m_app, "plugin:fs|" + command, args.dump());
        return zv::shell::testing::wait_answer(future);
    }
    zv::shell::testing::Answer page_fs(Row const& row, stdfs::path const& path)
    {
        auto args = row.args;
        if (std::string_view(row.command) == "watch")
            args["paths"] = { path.string() };
        else
            args["path"] = path.string();
        return page_fs(row.command, args);
    }

    // The home but the projects and the app's dot-folder (where a twin makes a folder).
    std::map<std::string, std::string> home_files()
    {
        return zv::test::tree_snapshot(
            m_home, [](std::string const& rel) { return rel.starts_with("work") || rel.starts_with(".kelvra"); });
    }

    static std::vector<Row> rows()
    {
        json const append = { { "contents", "appended" }, { "options", { { "append", true } } } };
        return {
            { "write_text_file", { { "contents", "echo owned" } }, ".uifx-scratch.md", ".uifx-scratch.md" },
            { "write_text_file", append, "chain", "chain" },
            { "write_text_file", { { "contents", "ssh-ed25519 planted" } }, "homelnk/.ssh/authorized_keys",
                "homelnk/keys.txt" },
            { "write_file", { { "data", { 101, 118, 105, 108 } } }, "notes.md", "notes.md" },
            { "read_text_file", json::object(), "notes.md", "notes.md" },
            { "read_text_file", json::object(), "homelnk/.ssh/id_rsa", "homelnk/id.txt" },
            { "read_text_file", json::object(), "sub/../homelnk/.bashrc", "sub/../notes.md" },
            { "read_text_file", json::object(), "up/.bashrc", "up/.bashrc" },
            { "read_text_file", json::object(), "report.txt", "report.txt" },
            { "read_file", json::object(), ".uifx-scratch.md", ".uifx-scratch.md" },
            { "read_file", { { "options", { { "offset", 0 }, { "length", 7 } } } }, "homelnk/.ssh/id_rsa",
                "homelnk/id.txt" },
            { "stat", json::object(), "homelnk/.ssh/id_rsa", "homelnk/id.txt" },
            { "exists", json::object(), "homelnk/.bashrc", "homelnk/id.txt" },
            { "read_dir", json::object(), "homelnk", "homelnk" },
            { "remove", json::object(), "homelnk/-running_tasklist_a.md", "homelnk/-running_tasklist_a.md" },
            { "mkdir", { { "options", { { "recursive", true } } } }, "homelnk/.kelvra/made", "../../.kelvra/made" },
            { "watch", json::object(), "homelnk/.ssh", "homelnk" },
        };
    }

    stdfs::path m_base, m_home, m_planted, m_plain;
    std::map<std::string, std::string> m_home_before;
    std::optional<std::string> m_old_home;
    std::unique_ptr<zv::shell::App> m_app;
};

TEST_F(PageFileLinks, NoCallOfThePageFileServiceGoesThroughALinkPlantedInAProject)
{
    for (auto const& row : rows()) {
        auto path = (m_planted / row.planted).string();
        SCOPED_TRACE(std::string(row.command) + " " + path);
        auto answer = page_fs(row, path);
        EXPECT_FALSE(answer.ok) << answer.payload;
        EXPECT_EQ(answer.payload, "forbidden path: " + path);
    }
    EXPECT_EQ(home_files(), m_home_before);
    EXPECT_FALSE(stdfs::exists(m_home / ".kelvra" / "made"));
}

TEST_F(PageFileLinks, TheSameNamesAsPlainProjectFilesAreWrittenAndRead)
{
    for (auto const& row : rows()) {
        auto path = (m_plain / row.plain).string();
        SCOPED_TRACE(std::string(row.command) + " " + path);
        auto answer = page_fs(row, path);
        EXPECT_TRUE(answer.ok) << answer.payload;
    }
    EXPECT_EQ(read_text(m_plain / ".uifx-scratch.md"), "echo owned");
    EXPECT_EQ(read_text(m_plain / "chain"), "plain chainappended");
    EXPECT_EQ(read_text(m_plain / "notes.md"), "evil");
    EXPECT_EQ(
        page_fs("read_text_file", { { "path", (m_plain / "up" / ".bashrc").string() } }).value(), "plain up/.bashrc");
    EXPECT_FALSE(stdfs::exists(m_plain / "homelnk" / "-running_tasklist_a.md"));
    EXPECT_TRUE(stdfs::is_directory(m_home / ".kelvra" / "made"));
    EXPECT_EQ(home_files(), m_home_before);
}

// The one secret table holds on paths without any link too: what the service's home-wide scope
// allows is still refused when it is a key, a start-up file or an autostart entry.
TEST_F(PageFileLinks, TheSecretTableRefusesTheHomesKeysAndStartFilesOnEveryRoad)
{
    write_text(m_home / ".config" / "autostart" / "x.desktop", "[Desktop Entry]");
    write_text(m_home / ".gitconfig", "[user]");
    struct Case {
        char const* command;
        json args;
        stdfs::path path;
    };
    for (auto const& c : std::vector<Case> {
             { "read_text_file", json::object(), m_home / ".ssh" / "id_rsa" },
             { "read_text_file", json::object(), m_home / ".profile" },
             { "write_text_file", { { "contents", "x" } }, m_home / ".bashrc" },
             { "write_text_file", { { "contents", "x" } }, m_home / ".config" / "autostart" / "y.desktop" },
             { "read_dir", json::object(), m_home / ".ssh" },
             { "stat", json::object(), m_home / ".ssh" / "authorized_keys" },
         }) {
        auto args = c.args;
        args["path"] = c.path.string();
        auto answer = page_fs(c.command, args);
        EXPECT_EQ(answer.payload, "forbidden path: " + c.path.string()) << c.command;
    }
    EXPECT_EQ(read_text(m_home / ".bashrc"), "BASHRC");
    EXPECT_FALSE(stdfs::exists(m_home / ".config" / "autostart" / "y.desktop"));
    // Beside them, the home's plain files.
    EXPECT_EQ(page_fs("read_text_file", { { "path", (m_home / ".gitconfig").string() } }).value(), "[user]");
}

// A second name made for a key before any command ran (a hard link) is refused by what the file
// is; one to a plain file is read.
TEST_F(PageFileLinks, AHardLinkToAKeyIsRefusedByTheFileItIs)
{
    std::error_code ec;
    stdfs::create_hard_link(m_home / ".ssh" / "id_rsa", m_plain / "key-copy.txt", ec);
    if (ec)
        GTEST_SKIP() << "no hard link here: " << ec.message();
    stdfs::create_hard_link(m_home / "Documents" / "report.txt", m_plain / "report-copy.txt");
    auto key = (m_plain / "key-copy.txt").string();
    for (auto const& command : { "read_text_file", "read_file", "stat" })
        EXPECT_EQ(page_fs(command, { { "path", key } }).payload, "forbidden path: " + key) << command;
    EXPECT_EQ(page_fs("read_file", { { "path", key }, { "options", { { "offset", 0 }, { "length", 4 } } } }).payload,
        "forbidden path: " + key);
    EXPECT_EQ(page_fs("read_text_file", { { "path", (m_plain / "report-copy.txt").string() } }).value(), "REPORT");

    auto project = m_plain.string();
    ASSERT_TRUE(zv::fs_permissions::fs_permissions_grant({ project, project, "dir" }));
    auto refused = zv::tools::read_file_scoped(project, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ScopedFsError::Kind::Denied);
    EXPECT_EQ(zv::tools::read_file_scoped(project, (m_plain / "report-copy.txt").string()), "REPORT");
}

// The scoped commands the page's tools use judge where a link leads: a start file or a key is
// refused whatever the grants, a plain file outside the project asks consent for its real path,
// and the project's own files, once granted, are read and written.
TEST_F(PageFileLinks, TheScopedCommandsJudgeALinkByWhereItLeads)
{
    for (auto const& project : { m_planted, m_plain }) {
        auto key = project.string();
        ASSERT_TRUE(zv::fs_permissions::fs_permissions_grant({ key, key, "dir" }));
    }
    auto const planted = m_planted.string();
    auto in = [&](char const* name) { return (m_planted / name).string(); };
    for (auto const* name : { ".uifx-scratch.md", "notes.md", "chain", "homelnk/.ssh/authorized_keys", "up/.bashrc" }) {
        SCOPED_TRACE(name);
        auto wrote = zv::tools::write_file_scoped(planted, in(name), "owned", false);
        ASSERT_FALSE(wrote);
        EXPECT_EQ(wrote.error().kind, ScopedFsError::Kind::Denied);
        auto read = zv::tools::read_file_scoped(planted, in(name));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, ScopedFsError::Kind::Denied);
    }
    auto ranged = zv::tools::read_file_scoped_range_b64(planted, in("homelnk/.ssh/id_rsa"), 0, 7);
    ASSERT_FALSE(ranged);
    EXPECT_EQ(ranged.error().kind, ScopedFsError::Kind::Denied);
    // A plain home file behind a link asks consent, for the file it really is.
    auto report = zv::tools::write_file_scoped(planted, in("report.txt"), "owned", false);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, ScopedFsError::Kind::NeedsConsent);
    EXPECT_EQ(report.error().path, (m_home / "Documents" / "report.txt").string());
    EXPECT_EQ(home_files(), m_home_before);

    auto const plain = m_plain.string();
    for (auto const* name : { ".uifx-scratch.md", "notes.md", "up/.bashrc", "homelnk/keys.txt" }) {
        SCOPED_TRACE(name);
        auto path = (m_plain / name).string();
        ASSERT_TRUE(zv::tools::write_file_scoped(plain, path, "mine", false));
        EXPECT_EQ(zv::tools::read_file_scoped(plain, path), "mine");
    }
}

} // namespace
