// A confined background job swaps a project folder for a link to a folder outside (or to the
// home) and back, over and over; the app's own file work on that folder must never land outside.
#include <checkout/checkout.hpp>
#include <fs_permissions/grant_commands.hpp>
#include <tools/files/scoped_fs.hpp>
#include <tools/files/zip_artifacts.hpp>
#include <tools/shell/exec.hpp>
#include <tools/shell/login_shell.hpp>
#include <tools/shell/sandbox.hpp>
#include <tools/shell/tool_process_events.hpp>

#include <core/base64.hpp>
#include <core/json/codec.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// Every file under `folder` with its bytes (links as their target text).
std::map<std::string, std::string> snapshot(fs::path const& folder)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        auto rel = it->path().lexically_relative(folder).string();
        if (it->is_symlink(ec))
            out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_regular_file(ec))
            out[rel] = read_text(it->path());
        else
            out[rel] = "<dir>";
    }
    return out;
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
        auto key = m_project.string();
        ASSERT_TRUE(zv::fs_permissions::fs_permissions_grant({ key, key, "dir" }));
        m_outside_before = snapshot(m_outside);
        m_home_before = snapshot(m_home);
    }
    void TearDown() override
    {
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
    };

    static std::vector<Row> rows()
    {
        auto key = [](SwappedFolderRace& t) { return t.m_project.string(); };
        return {
            { "write_file_scoped",
                [=](SwappedFolderRace& t, int) { (void)write_file_scoped(key(t), t.sw("race-w.txt"), "written", false); } },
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
                    (void)artifact_zip_create(key(t), t.sw("out-" + std::to_string(n) + ".zip"),
                        { (t.m_project / "plain.txt").string() });
                } },
            { "zip source",
                [=](SwappedFolderRace& t, int n) {
                    auto target = t.m_project / ("src-" + std::to_string(n) + ".zip");
                    if (artifact_zip_create(key(t), target.string(), { t.sw("in.txt") }))
                        t.check_read(read_text(target));
                } },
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
    void start_racer(fs::path const& target)
    {
        // A call may make `sw` again while it is away; what it wrote there is put back in place
        // (not the temporary files of writes still under way, which their writer removes).
        std::string const command = "restore() { if [ -L sw ]; then rm -f sw; fi; if [ -d sw.real ]; then "
                                    "if [ -d sw ]; then find sw -mindepth 1 -maxdepth 1 ! -name '.*.zv-*.tmp' -exec cp -a -t sw.real {} +; "
                                    "rm -rf sw; fi; mv -T sw.real sw; fi; }; "
                                    "for i in $(seq 1 250); do mv -T sw sw.real && ln -s '"
            + target.string() + "' sw; sleep 0.003; restore; done; restore";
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
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (racer_running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto last = bash_bg_status(BgIdArgs { "bg-racer" });
        ASSERT_TRUE(last);
        EXPECT_EQ(last->exit_code, 0) << "the racer did not swap the folder: " << last->stderr_text;
        (void)bash_bg_kill(BgIdArgs { "bg-racer" });
        (void)bash_bg_remove(BgIdArgs { "bg-racer" });
        // The racer always ends with the real folder back in place.
        ASSERT_TRUE(fs::is_directory(m_project / "sw") && !fs::is_symlink(m_project / "sw"));
    }

    fs::path m_root, m_home, m_project, m_outside;
    std::map<std::string, std::string> m_outside_before, m_home_before;
    std::optional<std::string> m_old_home;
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
        for (int call = 0; call < 400 && racer_running(); ++call)
            row.call(*this, n++);
        wait_racer_end();
        expect_nothing_escaped(row.name);
        to_home = !to_home;
    }
}

} // namespace
