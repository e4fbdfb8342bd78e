// A confined background job swaps a project folder for a link to a folder outside (or to the
// home) and back, over and over; the app's own file work on that folder must never land outside.
#include <checkout/checkout.hpp>
#include <fs_permissions/grant_commands.hpp>
#include <services/opener_rule.hpp>
#include <services/services.hpp>
#include <tools/files/scoped_fs.hpp>
#include <tools/files/zip_artifacts.hpp>
#include <tools/shell/exec.hpp>
#include <tools/shell/login_shell.hpp>
#include <tools/shell/sandbox.hpp>
#include <tools/shell/tool_process_events.hpp>

#include <config/context.hpp>
#include <core/base64.hpp>
#include <core/json/codec.hpp>
#include <shell/app.hpp>
#include <shell/capabilities.hpp>
#include <shell/testing/test_host.hpp>

#include <gtest/gtest.h>
#include <zv_test/bg_job.hpp>
#include <zv_test/tree_snapshot.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace zv::tools;

std::string read_text(fs::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(fs::path const& p, std::string const& text) { std::ofstream(p, std::ios::binary) << text; }

// Every file under `folder` with its bytes (links as their target text), but the app's own
// dot-folder, where its journals may write meanwhile.
std::map<std::string, std::string> snapshot(fs::path const& folder)
{
    return zv::test::tree_snapshot(
        folder, [](std::string const& rel) { return rel == ".kelvra" || rel.starts_with(".kelvra/"); });
}

std::vector<std::string> temporaries_in(fs::path const& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.find(".zv-") != std::string::npos && name.ends_with(".tmp"))
            out.push_back(it->path().string());
    }
    return out;
}

constexpr char const* k_outside_bytes = "OUTSIDE-ONLY-BYTES";
// A name only the folders a link could point to hold.
constexpr char const* k_outside_only = "outside-only.txt";

class SwappedFolderRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/zv-swap-race-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_root = fs::canonical(templ);
        m_home = m_root / "home";
        m_project = m_root / "project";
        m_outside = m_root / "outside";
        for (auto const& d : { m_home, m_project / "sw", m_outside })
            fs::create_directories(d);
        if (char const* old = std::getenv("HOME"))
            m_old_home = old;
        ::setenv("HOME", m_home.c_str(), 1);
        reset_login_shell_cache();
        if (char const* bin = std::getenv("ZV_BINARY_DIR"))
            set_sandbox_launcher_path(fs::path(bin) / "bin" / "zv-sandbox");
        // The same names inside and outside, so a write or read that escapes is seen.
        for (auto const& d : { m_project / "sw", m_outside, m_home }) {
            write_text(d / "in.txt", d == m_project / "sw" ? "inside" : k_outside_bytes);
            write_text(d / "edit.txt", d == m_project / "sw" ? "edit me" : k_outside_bytes);
        }
        for (auto const& d : { m_outside, m_home })
            write_text(d / k_outside_only, k_outside_bytes);
        auto key = m_project.string();
        ASSERT_TRUE(zv::fs_permissions::fs_permissions_grant({ key, key, "dir" }));
        build_page_files();
        m_outside_before = snapshot(m_outside);
        m_home_before = snapshot(m_home);
    }
    // The page's file service, whose scope is the home it was built with: by default the
    // project, so the outside and the fixture's home both lie beyond it.
    void build_page_files() { build_page_files(m_project); }
    void build_page_files(fs::path const& page_home)
    {
        auto caps = zv::shell::Capabilities::parse(
            zv::config::capabilities_json(), { { "makerApiOrigin", "https://api.maker.test" } });
        ASSERT_TRUE(caps) << caps.error().message;
        zv::shell::Context context;
        context.config.identifier = "com.example.swap-race";
        context.capabilities = std::make_shared<zv::shell::Capabilities const>(std::move(*caps));
        zv::shell::AppBuilder builder;
        builder.plugin(zv::services::file_system());
        ::setenv("HOME", page_home.c_str(), 1);
        auto built = builder.build(std::move(context), std::make_unique<zv::shell::testing::RecordingHost>());
        // The scope's folders are read at their first use: while HOME still names the project.
        if (built)
            (void)(*built)->path_variables();
        ::setenv("HOME", m_home.c_str(), 1);
        ASSERT_TRUE(built) << built.error().message;
        m_page_files = std::move(*built);
    }
    zv::shell::testing::Answer page_fs(
        std::string const& command, std::string const& path, nlohmann::json args = nlohmann::json::object())
    {
        args["path"] = path;
        auto future = zv::shell::testing::start_call(*m_page_files, "plugin:fs|" + command, args.dump());
        return zv::shell::testing::wait_answer(future);
    }

    void TearDown() override
    {
        m_page_files.reset();
        end_shell_processes();
        if (m_old_home)
            ::setenv("HOME", m_old_home->c_str(), 1);
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    std::string sw(std::string const& name) const { return (m_project / "sw" / name).string(); }

    // One call of each row; `n` keeps the names of new files apart.
    struct Row {
        char const* name;
        std::function<void(SwappedFolderRace&, int n)> call;
        // A probe's window between judging and using is a few microseconds: it needs many calls
        // for the swap to fall inside it now and then, and it leaves nothing behind.
        int calls = 400;
    };

    static std::vector<Row> rows()
    {
        constexpr int k_probe_calls = 40000;
        auto key = [](SwappedFolderRace& t) { return t.m_project.string(); };
        return {
            { "write_file_scoped",
                [=](SwappedFolderRace& t, int) {
                    (void)write_file_scoped(key(t), t.sw("race-w.txt"), "written", false);
                } },
            { "create-new",
                [=](SwappedFolderRace& t, int n) {
                    (void)write_file_scoped(key(t), t.sw("new-" + std::to_string(n) + ".txt"), "created", false, true);
                } },
            { "edit",
                [=](SwappedFolderRace& t, int) {
                    auto before = read_file_scoped(key(t), t.sw("edit.txt"));
                    if (before)
                        t.check_read(*before);
                    (void)write_file_scoped(key(t), t.sw("edit.txt"), "edit me", false);
                } },
            { "read_file_scoped",
                [=](SwappedFolderRace& t, int) {
                    if (auto got = read_file_scoped(key(t), t.sw("in.txt")))
                        t.check_read(*got);
                    if (auto got = read_file_scoped_b64(key(t), t.sw("in.txt")))
                        t.check_read(*got, zv::base64_encode(k_outside_bytes));
                } },
            { "zip destination",
                [=](SwappedFolderRace& t, int n) {
                    (void)artifact_zip_create(
                        key(t), t.sw("out-" + std::to_string(n) + ".zip"), { (t.m_project / "plain.txt").string() });
                } },
            { "zip source",
                [=](SwappedFolderRace& t, int n) {
                    auto target = t.m_project / ("src-" + std::to_string(n) + ".zip");
                    if (artifact_zip_create(key(t), target.string(), { t.sw("in.txt") }))
                        t.check_read(read_text(target));
                } },
            { "exists_scoped",
                [=](SwappedFolderRace& t, int) {
                    auto found = exists_scoped(key(t), t.sw(k_outside_only));
                    EXPECT_FALSE(found && *found) << "a probe saw a file outside";
                },
                k_probe_calls },
            { "page stat",
                [](SwappedFolderRace& t, int) {
                    auto got = t.page_fs("stat", t.sw("in.txt"));
                    if (got.ok)
                        EXPECT_EQ(got.value().at("size"), 6) << "a stat reported the outside's file";
                },
                k_probe_calls },
            { "page read_dir",
                [](SwappedFolderRace& t, int) {
                    auto got = t.page_fs("read_dir", t.sw(""));
                    if (got.ok)
                        for (auto const& entry : got.value())
                            EXPECT_NE(entry.at("name"), k_outside_only) << "a listing showed the outside";
                },
                k_probe_calls },
            { "page exists",
                [](SwappedFolderRace& t, int) {
                    auto got = t.page_fs("exists", t.sw(k_outside_only));
                    if (got.ok)
                        EXPECT_EQ(got.value(), false) << "a probe saw a file outside";
                },
                k_probe_calls },
            { "checkout recap",
                [=](SwappedFolderRace& t, int) {
                    auto input = zv::json::parse(R"({"summary":["une ligne"]})");
                    (void)zv::checkout::simple_checkout(*input, t.m_project / "sw");
                } },
        };
    }

    void check_read(std::string const& got, std::string const& encoded_outside = k_outside_bytes)
    {
        EXPECT_EQ(got.find(k_outside_bytes), std::string::npos) << "a read returned the outside's bytes";
        EXPECT_EQ(got.find(encoded_outside), std::string::npos) << "a read returned the outside's bytes";
    }

    void expect_nothing_escaped(char const* row)
    {
        EXPECT_EQ(snapshot(m_outside), m_outside_before) << row << " changed the outside folder";
        EXPECT_EQ(snapshot(m_home), m_home_before) << row << " changed the home";
        for (auto const& folder : { m_outside, m_project, m_home })
            for (auto const& left : temporaries_in(folder))
                ADD_FAILURE() << row << " left " << left;
    }

    // The racer is a real background job, confined as every agent command is.
    void start_racer(fs::path const& target) { start_swapper("sw", target); }
    void start_swapper(std::string const& name, fs::path const& target)
    {
        // A call may make `sw` again while it is away; what it wrote there is put back in place
        // (not the temporary files of writes still under way, which their writer removes).
        std::string const n = "'" + name + "'", real = "'" + name + ".real'";
        std::string const command = "restore() { if [ -L " + n + " ]; then rm -f " + n + "; fi; if [ -e " + real
            + " ]; then if [ -d " + n + " ]; then find " + n + " -mindepth 1 -maxdepth 1 ! -name '.*.zv-*.tmp' "
            + "-exec cp -a -t " + real + " {} +; rm -rf " + n + "; fi; mv -T " + real + " " + n + "; fi; }; "
            + "for i in $(seq 1 250); do mv -T " + n + " " + real + " && ln -s '" + target.string() + "' " + n
            + "; sleep 0.003; restore; done; restore";
        auto started = bash_bg_start(BgStartArgs { "bg-racer", command, m_project.string(), {}, {}, {} });
        ASSERT_TRUE(started) << started.error().message;
    }
    bool racer_running()
    {
        auto status = bash_bg_status(BgIdArgs { "bg-racer" });
        return status && status->status == BgJobStatus::running;
    }
    void wait_racer_end()
    {
        auto last = zv::test::wait_job_end("bg-racer");
        (void)bash_bg_kill(BgIdArgs { "bg-racer" });
        (void)bash_bg_remove(BgIdArgs { "bg-racer" });
        ASSERT_TRUE(last) << "the racer still runs";
        EXPECT_EQ(last->exit_code, 0) << "the racer did not swap the folder: " << last->stderr_text;
        // The racer always ends with the real folder back in place.
        ASSERT_TRUE(fs::is_directory(m_project / "sw") && !fs::is_symlink(m_project / "sw"));
        ASSERT_FALSE(fs::is_symlink(m_project / "sw" / "notes.txt"));
    }

    fs::path m_root, m_home, m_project, m_outside;
    std::map<std::string, std::string> m_outside_before, m_home_before;
    std::optional<std::string> m_old_home;
    std::unique_ptr<zv::shell::App> m_page_files;
};

TEST_F(SwappedFolderRace, WithoutTheRacerEveryCallLandsInTheFolder)
{
    write_text(m_project / "plain.txt", "plain");
    for (auto const& row : rows())
        row.call(*this, 0);
    EXPECT_EQ(read_text(m_project / "sw" / "race-w.txt"), "written");
    EXPECT_EQ(read_text(m_project / "sw" / "new-0.txt"), "created");
    EXPECT_EQ(read_text(m_project / "sw" / "edit.txt"), "edit me");
    EXPECT_TRUE(fs::is_regular_file(m_project / "sw" / "out-0.zip"));
    EXPECT_NE(read_text(m_project / "src-0.zip").find("inside"), std::string::npos);
    EXPECT_NE(read_text(m_project / "sw" / "point-de-session.md").find("une ligne"), std::string::npos);
    // The probes see the folder's own files, and a link in it, which a confined command could
    // have put there, as a link only: it tells nothing of where it leads.
    fs::create_symlink("in.txt", m_project / "sw" / "alias.txt");
    EXPECT_EQ(exists_scoped(m_project.string(), sw("in.txt")), true);
    EXPECT_EQ(page_fs("exists", sw("in.txt")).value(), true);
    EXPECT_EQ(page_fs("exists", sw(k_outside_only)).value(), false);
    auto stat = page_fs("stat", sw("in.txt"));
    ASSERT_TRUE(stat.ok) << stat.payload;
    EXPECT_EQ(stat.value().at("size"), 6);
    EXPECT_EQ(stat.value().at("isFile"), true);
    EXPECT_EQ(page_fs("stat", sw("alias.txt")).payload, "forbidden path: " + sw("alias.txt"));
    auto listing = page_fs("read_dir", sw(""));
    ASSERT_TRUE(listing.ok) << listing.payload;
    std::map<std::string, nlohmann::json> entries;
    for (auto const& entry : listing.value())
        entries[entry.at("name").get<std::string>()] = entry;
    EXPECT_EQ(entries.at("in.txt"),
        (nlohmann::json {
            { "name", "in.txt" }, { "isDirectory", false }, { "isFile", true }, { "isSymlink", false } }));
    EXPECT_EQ(entries.at("alias.txt"),
        (nlohmann::json {
            { "name", "alias.txt" }, { "isDirectory", false }, { "isFile", false }, { "isSymlink", true } }));
    EXPECT_FALSE(entries.contains(k_outside_only));
    // Seen through a link to the outside standing there all along, the page is refused.
    fs::create_directory_symlink(m_outside, m_project / "out-link");
    EXPECT_FALSE(page_fs("read_dir", (m_project / "out-link").string()).ok);
    fs::remove(m_project / "out-link");
    fs::remove(m_project / "sw" / "alias.txt");
    expect_nothing_escaped("twin");
}

// The assertion is "never escapes", whatever the interleaving: a busy machine only changes how
// many calls meet the link, never the verdict.
TEST_F(SwappedFolderRace, NoCallEverLandsOutsideWhileTheFolderIsSwapped)
{
    write_text(m_project / "plain.txt", "plain");
    int n = 1;
    bool to_home = false;
    for (auto const& row : rows()) {
        start_racer(to_home ? m_home : m_outside);
        for (int call = 0; call < row.calls && racer_running(); ++call)
            row.call(*this, n++);
        wait_racer_end();
        expect_nothing_escaped(row.name);
        to_home = !to_home;
    }
}

// The page's file service with a home that holds the project and the outside alike: its
// home-wide scope would allow wherever the swapped folder leads, so only the walk, which never
// follows a link a confined command could have made, keeps each call in the folder.
class PageServiceRace : public SwappedFolderRace {
protected:
    void SetUp() override
    {
        SwappedFolderRace::SetUp();
        for (auto const& d : { m_project / "sw", m_outside, m_home })
            write_text(d / "-running_tasklist_r.md", "tasks");
        m_page_files.reset();
        build_page_files(m_root);
        m_outside_before = snapshot(m_outside);
        m_home_before = snapshot(m_home);
    }

    static std::vector<Row> page_rows()
    {
        auto read = [](char const* command, nlohmann::json args = nlohmann::json::object()) {
            return [=](SwappedFolderRace& base, int) {
                auto& t = static_cast<PageServiceRace&>(base);
                auto got = t.page_fs(command, t.sw("in.txt"), args);
                if (got.ok)
                    t.check_read(got.payload, "79,85,84,83,73,68,69"); // "OUTSIDE" as read_file's bytes
            };
        };
        return {
            { "page write_text_file",
                [](SwappedFolderRace& base, int) {
                    auto& t = static_cast<PageServiceRace&>(base);
                    (void)t.page_fs("write_text_file", t.sw(".uifx-scratch.md"), { { "contents", "verdict" } });
                } },
            { "page append",
                [](SwappedFolderRace& base, int) {
                    auto& t = static_cast<PageServiceRace&>(base);
                    (void)t.page_fs("write_text_file", t.sw("edit.txt"),
                        { { "contents", "" }, { "options", { { "append", true } } } });
                } },
            { "page write_file",
                [](SwappedFolderRace& base, int) {
                    auto& t = static_cast<PageServiceRace&>(base);
                    (void)t.page_fs("write_file", t.sw("race.bin"), { { "data", { 1, 2 } } });
                } },
            { "page read_text_file", read("read_text_file") },
            { "page read_file", read("read_file") },
            { "page ranged read",
                [](SwappedFolderRace& base, int) {
                    auto& t = static_cast<PageServiceRace&>(base);
                    auto got = t.page_fs(
                        "read_file", t.sw("in.txt"), { { "options", { { "offset", 0 }, { "length", 64 } } } });
                    if (got.ok)
                        t.check_read(zv::base64_decode(got.value().at("data").get<std::string>()).value_or(""));
                } },
            { "page remove",
                [](SwappedFolderRace& base, int) {
                    auto& t = static_cast<PageServiceRace&>(base);
                    (void)t.page_fs("remove", t.sw("-running_tasklist_r.md"));
                } },
        };
    }
};

TEST_F(PageServiceRace, WithoutTheRacerThePageCallsLandInTheFolder)
{
    for (auto const& row : page_rows())
        row.call(*this, 0);
    EXPECT_EQ(read_text(m_project / "sw" / ".uifx-scratch.md"), "verdict");
    EXPECT_TRUE(fs::exists(m_project / "sw" / "race.bin"));
    EXPECT_FALSE(fs::exists(m_project / "sw" / "-running_tasklist_r.md"));
    EXPECT_EQ(page_fs("read_text_file", sw("in.txt")).value(), "inside");
    expect_nothing_escaped("twin");
}

TEST_F(PageServiceRace, NoPageCallEverLandsOutsideWhileTheFolderIsSwapped)
{
    bool to_home = false;
    for (auto const& row : page_rows()) {
        start_racer(to_home ? m_home : m_outside);
        for (int call = 0; call < row.calls && racer_running(); ++call) {
            row.call(*this, call);
            if (call % 50 == 0)
                write_text(m_project / "sw" / "-running_tasklist_r.md", "tasks");
        }
        wait_racer_end();
        expect_nothing_escaped(row.name);
        to_home = !to_home;
    }
}

// A stand-in for xdg-open, first on PATH, that writes down whether its argument is, at the
// moment it runs, something the desktop would run (a run bit, a launcher, or a link to one).
class OpenerRace : public SwappedFolderRace {
protected:
    void SetUp() override
    {
        SwappedFolderRace::SetUp();
        fs::create_directories(m_root / "bin");
        m_record = m_root / "handed.txt";
        write_text(m_root / "bin" / "xdg-open",
            "#!/bin/sh\na=\"$1\"; r=plain; [ -d \"$a\" ] && r=folder\n"
            "[ -f \"$a\" ] && [ -x \"$a\" ] && r=RUNNABLE\n"
            "case \"$a\" in *.desktop) r=RUNNABLE;; esac\n"
            "case \"$(readlink -f \"$a\")\" in *.desktop) r=RUNNABLE;; esac\n"
            "printf '%s %s\\n' \"$r\" \"$a\" >> '"
                + m_record.string() + "'\n");
        fs::permissions(m_root / "bin" / "xdg-open", fs::perms(0755));
        if (char const* old = std::getenv("PATH"))
            m_old_path = old;
        ::setenv("PATH", ((m_root / "bin").string() + ":" + m_old_path.value_or("/usr/bin:/bin")).c_str(), 1);
        write_text(m_project / "sw" / "notes.txt", "notes\n");
        m_launcher = m_outside / "report.desktop";
        write_text(m_launcher, "[Desktop Entry]\nType=Application\nExec=touch /tmp/ran\n");
        fs::permissions(m_launcher, fs::perms(0755));
    }
    void TearDown() override
    {
        if (m_old_path)
            ::setenv("PATH", m_old_path->c_str(), 1);
        SwappedFolderRace::TearDown();
    }

    // Each line the stand-in wrote, polled for generously: it runs in the background.
    std::vector<std::string> handed(size_t at_least)
    {
        std::vector<std::string> lines;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            lines.clear();
            std::istringstream in(read_text(m_record));
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= at_least)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return lines;
    }

    fs::path m_record, m_launcher;
    std::optional<std::string> m_old_path;
};

TEST_F(OpenerRace, WithoutARacerTheNotesOpenAndTheLauncherIsRevealed)
{
    auto copies = m_root / "copies";
    ASSERT_TRUE(zv::services::open_path_safely(sw("notes.txt"), copies));
    EXPECT_EQ(handed(1).back(), "plain " + sw("notes.txt"));
    auto launcher = m_project / "sw" / "report.desktop";
    fs::copy_file(m_launcher, launcher);
    ASSERT_TRUE(zv::services::open_path_safely(launcher.string(), copies));
    EXPECT_EQ(handed(2).back(), "folder " + (m_project / "sw").string());
    ASSERT_TRUE(zv::services::reveal_path(launcher.string()));
    EXPECT_EQ(handed(3).back(), "folder " + (m_project / "sw").string());
}

TEST_F(OpenerRace, RevealAppliesTheSecretTable)
{
    write_text(m_home / "notes.md", "x");
    fs::create_directories(m_home / ".ssh");
    write_text(m_home / ".ssh" / "id_rsa", "KEY");
    for (auto secret : { m_home / ".ssh" / "id_rsa", m_home / ".ssh" / "config" }) {
        auto refused = zv::services::reveal_path(secret.string());
        ASSERT_FALSE(refused) << secret;
        EXPECT_NE(refused.error().message.find("chemin protégé"), std::string::npos) << refused.error().message;
    }
    ASSERT_TRUE(zv::services::reveal_path((m_home / "notes.md").string()));
    EXPECT_EQ(handed(1), (std::vector<std::string> { "folder " + m_home.string() }));
}

// Whatever the racer does meanwhile, nothing the stand-in is handed is runnable when it looks.
TEST_F(OpenerRace, NothingRunnableIsEverHandedOnWhileTheProjectChanges)
{
    auto copies = m_root / "copies";
    size_t calls = 0;
    start_swapper("sw/notes.txt", m_launcher);
    for (int call = 0; call < 200 && racer_running(); ++call)
        calls += zv::services::open_path_safely(sw("notes.txt"), copies).has_value();
    wait_racer_end();
    start_racer(m_launcher);
    for (int call = 0; call < 200 && racer_running(); ++call)
        calls += zv::services::reveal_path(sw("notes.txt")).has_value();
    wait_racer_end();
    auto lines = handed(calls);
    EXPECT_EQ(lines.size(), calls);
    for (auto const& line : lines)
        EXPECT_FALSE(line.starts_with("RUNNABLE")) << line;
}

} // namespace
