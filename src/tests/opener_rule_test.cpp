#include <config/context.hpp>
#include <core/paths.hpp>
#include <services/opener_rule.hpp>
#include <services/services.hpp>
#include <shell/capabilities.hpp>
#include <shell/testing/test_host.hpp>
#include <tools/shell/confined_runs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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

namespace {

// Whether anything is left under `folder`, polled for generously: the copies are removed in the background.
bool empties(fs::path const& folder)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        if (!fs::exists(folder, ec) || fs::is_empty(folder, ec))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A file of `size` bytes that takes no room on the disk.
void sparse(fs::path const& path, uintmax_t size)
{
    std::ofstream(path).put('x');
    fs::resize_file(path, size);
}

std::string too_large(fs::path const& path, std::string const& limit)
{
    return "Not allowed to open path " + path.string()
        + " : fichier trop gros pour en faire une copie privée pendant qu'une commande confinée du projet tourne "
          "(plus de "
        + limit + ") ; réessaie quand elle sera finie";
}

} // namespace

// While a confined command of the project runs, a file is handed on as a private copy: one of a
// bounded size, removed once the command has ended; a larger file is refused in words.
TEST_F(OpenerRule, PrivateCopiesAreBoundedAndGoWhenTheConfinedRunEnds)
{
    auto project = m_root / "project";
    fs::create_directories(project);
    write(project / "notes.txt", "notes\n", 0644);
    write(project / "big.txt", std::string(40, 'b'), 0644);
    zv::services::PrivateCopies copies(m_root / "copies");
    copies.max_bytes = 32;
    copies.handover = std::chrono::milliseconds(0);
    {
        zv::tools::ConfinedRun run(project);
        auto refused = open_path_safely((project / "big.txt").string(), copies);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, too_large(project / "big.txt", "32 octets"));
        ASSERT_TRUE(open_path_safely((project / "notes.txt").string(), copies));
        auto handed = fs::path(record_after(1).substr(0, record_after(1).size() - 1));
        EXPECT_EQ(handed.parent_path().parent_path(), m_root / "copies");
        EXPECT_EQ(handed.filename(), "notes.txt");
        std::ifstream in(handed);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "notes\n");
        // Only the copy handed on is there: nothing of the refused one.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "copies"), fs::directory_iterator()), 1);
        // Still there while the command runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(fs::exists(handed));
    }
    EXPECT_TRUE(empties(m_root / "copies"));
    // The twin: with no confined command, the file itself is handed on and nothing is copied.
    ASSERT_TRUE(open_path_safely((project / "notes.txt").string(), copies));
    EXPECT_EQ(record_after(2).substr(record_after(2).find('\n') + 1), (project / "notes.txt").string() + "\n");
    EXPECT_TRUE(empties(m_root / "copies"));
}

// The opener service answers from a thread of its own: the one that took the call goes on with
// other calls while the opener waits for a confined command to end.
class OpenerService : public OpenerRule {
protected:
    void SetUp() override
    {
        OpenerRule::SetUp();
        m_project = m_root / "project";
        fs::create_directories(m_project / "folder");
        auto caps = zv::shell::Capabilities::parse(zv::config::capabilities_json(), { { "makerApiOrigin", "https://api.maker.test" } });
        ASSERT_TRUE(caps) << caps.error().message;
        zv::shell::Context context;
        context.config.identifier = "com.example.opener-service";
        context.capabilities = std::make_shared<zv::shell::Capabilities const>(std::move(*caps));
        zv::shell::AppBuilder builder;
        builder.plugin(zv::services::opener());
        for (auto& service : zv::services::core_services())
            builder.plugin(std::move(service));
        auto built = builder.build(std::move(context), std::make_unique<zv::shell::testing::RecordingHost>());
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
    }
    void TearDown() override
    {
        m_app.reset();
        OpenerRule::TearDown();
    }

    struct Answered {
        zv::shell::testing::Answer answer;
        std::thread::id thread;
    };
    std::future<Answered> open(fs::path const& path)
    {
        auto promise = std::make_shared<std::promise<Answered>>();
        auto future = promise->get_future();
        zv::shell::Invoke invoke;
        invoke.command = "plugin:opener|open_path";
        invoke.body.bytes = nlohmann::json { { "path", path.string() } }.dump();
        invoke.window_label = "main";
        invoke.reply = zv::shell::Reply([promise](bool ok, std::string payload) {
            promise->set_value({ { ok, std::move(payload) }, std::this_thread::get_id() });
        });
        m_app->accept_call(m_app->invoke_key(), std::move(invoke));
        return future;
    }

    // The answer, or a failed one after a time far longer than any answer takes.
    static Answered settled(std::future<Answered> future)
    {
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return { { false, "no answer" }, {} };
        return future.get();
    }

    fs::path m_project;
    std::unique_ptr<zv::shell::App> m_app;
};

TEST_F(OpenerService, AWaitingOpenHoldsNotTheThreadThatTookTheCall)
{
    auto run = std::make_unique<zv::tools::ConfinedRun>(m_project);
    // A folder is not copied: it waits for the command to end.
    auto waiting = open(m_project / "folder");
    auto other = zv::shell::testing::start_call(*m_app, "plugin:path|resolve_directory", R"({"directory":"home"})");
    auto answered = zv::shell::testing::wait_answer(other);
    EXPECT_TRUE(answered.ok) << answered.payload;
    run.reset();
    auto opened = settled(std::move(waiting));
    EXPECT_TRUE(opened.answer.ok) << opened.answer.payload;
    EXPECT_NE(opened.thread, std::this_thread::get_id());
    EXPECT_EQ(record_after(1), (m_project / "folder").string() + "\n");
}

TEST_F(OpenerService, AFileOverTheCopysBoundIsRefusedDuringAConfinedRun)
{
    sparse(m_project / "video.mkv", zv::services::k_private_copy_max_bytes + 1);
    write(m_project / "notes.txt", "notes\n", 0644);
    zv::tools::ConfinedRun run(m_project);
    auto refused = settled(open(m_project / "video.mkv"));
    EXPECT_FALSE(refused.answer.ok);
    EXPECT_EQ(refused.answer.payload, too_large(m_project / "video.mkv", "256 Mio"));
    // The twin: a small file opens, from its private copy.
    auto opened = settled(open(m_project / "notes.txt"));
    EXPECT_TRUE(opened.answer.ok) << opened.answer.payload;
    auto handed = record_after(1);
    EXPECT_TRUE(handed.ends_with("/notes.txt\n")) << handed;
    EXPECT_NE(handed, (m_project / "notes.txt").string() + "\n");
}
