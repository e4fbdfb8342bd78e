#include <services/services.hpp>

#include <config/context.hpp>
#include <core/base64.hpp>
#include <core/fs.hpp>
#include <shell/app.hpp>
#include <shell/capabilities.hpp>
#include <shell/testing/test_host.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <zv_test/poll.hpp>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace services = zv::services;
namespace shell = zv::shell;
namespace config = zv::config;
namespace stdfs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Waits far longer than any change takes to arrive; only guards against a hang.
constexpr auto k_guard = 20s;

using Outcome = shell::testing::Answer;

struct Change {
    std::string path;
    std::string kind;
    bool operator==(Change const&) const = default;
};

void write_file(stdfs::path const& path, std::string_view text) { std::ofstream(path) << text; }

// The inotify descriptors' watches held by this process, read from /proc.
size_t inotify_watch_count()
{
    size_t count = 0;
    for (auto const& fd : stdfs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (stdfs::read_symlink(fd.path(), ec).string() != "anon_inode:inotify")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);)
            count += line.starts_with("inotify wd:");
    }
    return count;
}

class FsWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_base = stdfs::temp_directory_path() / ("zv-fswatch-test-" + std::to_string(::getpid()));
        stdfs::remove_all(m_base);
        m_home = m_base / "home";
        stdfs::create_directories(m_home / "proj");
        stdfs::create_directories(m_base / "outside");
        m_home = stdfs::canonical(m_home);
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_base / "data").c_str(), 1);
        ::unsetenv("APPDATA");

        auto caps = shell::Capabilities::parse(
            config::capabilities_json(), { { "makerApiOrigin", "https://api.maker.test" } });
        ASSERT_TRUE(caps) << caps.error().message;
        shell::Context context;
        context.config.identifier = "com.example.fswatch";
        context.capabilities = std::make_shared<shell::Capabilities const>(std::move(*caps));
        auto host = std::make_unique<shell::testing::RecordingHost>(m_with_windows);
        m_host = host.get();
        shell::AppBuilder builder;
        builder.plugin(services::file_system());
        auto built = builder.build(std::move(context), std::move(host));
        ASSERT_TRUE(built) << built.error().message;
        m_app = std::move(*built);
    }
    void TearDown() override
    {
        m_app.reset();
        stdfs::remove_all(m_base);
    }

    Outcome call(std::string const& command, json const& args)
    {
        auto future = shell::testing::start_call(*m_app, "plugin:fs|" + command, args.dump());
        return shell::testing::wait_answer(future, k_guard);
    }

    // Starts a watch and returns its id (0 when refused).
    uint64_t watch(std::vector<stdfs::path> const& paths, bool recursive, int delay_ms = 50)
    {
        json list = json::array();
        for (auto const& p : paths)
            list.push_back(p.string());
        auto answer = call(
            "watch", { { "paths", list }, { "options", { { "recursive", recursive }, { "delayMs", delay_ms } } } });
        EXPECT_TRUE(answer.ok) << answer.payload;
        return answer.ok ? answer.value().get<uint64_t>() : 0;
    }

    // The batches delivered for one watch, in order.
    std::vector<std::vector<Change>> batches(uint64_t id)
    {
        std::vector<std::vector<Change>> out;
        std::lock_guard lock(m_host->mutex);
        for (auto const& sent : m_host->events) {
            if (sent.event != "fs-watch://" + std::to_string(id))
                continue;
            if (!m_with_windows) {
                EXPECT_EQ(sent.label, std::optional<std::string>("main"));
            }
            std::vector<Change> batch;
            auto payload = json::parse(sent.payload);
            for (auto const& c : payload.at("changes"))
                batch.push_back({ c.at("path").get<std::string>(), c.at("kind").get<std::string>() });
            out.push_back(std::move(batch));
        }
        return out;
    }

    std::vector<Change> changes(uint64_t id)
    {
        std::vector<Change> out;
        for (auto const& b : batches(id))
            out.insert(out.end(), b.begin(), b.end());
        return out;
    }

    bool reported(uint64_t id, stdfs::path const& path)
    {
        auto all = changes(id);
        return std::ranges::any_of(all, [&](Change const& c) { return c.path == path.string(); });
    }

    template<typename Pred> static bool eventually(Pred pred) { return zv::test::eventually(pred, k_guard); }

    // Polls until the watch has reported `path`.
    bool wait_reported(uint64_t id, stdfs::path const& path)
    {
        return eventually([&] { return reported(id, path); });
    }

    stdfs::path m_base, m_home;
    bool m_with_windows { false };
    shell::testing::RecordingHost* m_host { nullptr };
    std::unique_ptr<shell::App> m_app;
};

} // namespace

TEST_F(FsWatchTest, WriteInWatchedFolderIsReportedOnceAfterTheDebounce)
{
    auto proj = m_home / "proj";
    auto id = watch({ proj }, false);
    ASSERT_NE(id, 0u);

    write_file(proj / "notes.md", "one");
    ASSERT_TRUE(wait_reported(id, proj / "notes.md"));
    // A later change, once seen, shows that nothing more came for the first.
    write_file(proj / "later.md", "two");
    ASSERT_TRUE(wait_reported(id, proj / "later.md"));

    auto all = batches(id);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], (std::vector<Change> { { (proj / "notes.md").string(), "create" } }));
    auto notes = std::ranges::count(changes(id), (proj / "notes.md").string(), &Change::path);
    EXPECT_EQ(notes, 1);
}

TEST_F(FsWatchTest, BatchesGoToThePageNamedChannel)
{
    auto proj = m_home / "proj";
    auto answer = call("watch", { { "paths", { proj.string() } }, { "channel", "w1-abc" } });
    ASSERT_TRUE(answer.ok) << answer.payload;
    write_file(proj / "named.md", "x");
    bool seen = false;
    for (auto deadline = std::chrono::steady_clock::now() + k_guard; !seen && std::chrono::steady_clock::now() < deadline;) {
        {
            std::lock_guard lock(m_host->mutex);
            seen = std::ranges::any_of(m_host->events, [](auto const& e) { return e.event == "fs-watch://w1-abc"; });
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(changes(answer.value().get<uint64_t>()).empty());
}

TEST_F(FsWatchTest, ChangeAndRemovalOfAnExistingFileKeepTheirKinds)
{
    auto proj = m_home / "proj";
    write_file(proj / "a.txt", "old");
    write_file(proj / "b.txt", "old");
    auto id = watch({ proj }, false);
    ASSERT_NE(id, 0u);

    write_file(proj / "a.txt", "new");
    stdfs::remove(proj / "b.txt");
    // Created and removed within one batch: the watcher never saw it exist.
    write_file(proj / "brief.tmp", "x");
    stdfs::remove(proj / "brief.tmp");
    write_file(proj / "end.txt", "x");
    ASSERT_TRUE(wait_reported(id, proj / "end.txt"));
    ASSERT_TRUE(eventually([&] { return reported(id, proj / "b.txt"); }));

    auto all = changes(id);
    EXPECT_NE(std::ranges::find(all, Change { (proj / "a.txt").string(), "modify" }), all.end());
    EXPECT_NE(std::ranges::find(all, Change { (proj / "b.txt").string(), "remove" }), all.end());
}

TEST_F(FsWatchTest, RecursiveWatchSeesNewSubFoldersAndNonRecursiveDoesNot)
{
    auto proj = m_home / "proj";
    auto deep = m_home / "proj" / "sub" / "deep";
    auto flat = watch({ proj }, false);
    auto tree = watch({ proj }, true);
    ASSERT_NE(flat, 0u);
    ASSERT_NE(tree, 0u);

    stdfs::create_directories(deep);
    write_file(deep / "first.txt", "x");
    ASSERT_TRUE(wait_reported(tree, deep / "first.txt"));
    // The new folder is watched itself, not only scanned when it appeared.
    write_file(deep / "second.txt", "x");
    ASSERT_TRUE(wait_reported(tree, deep / "second.txt"));

    ASSERT_TRUE(wait_reported(flat, proj / "sub"));
    write_file(proj / "top.txt", "x");
    ASSERT_TRUE(wait_reported(flat, proj / "top.txt"));
    for (auto const& c : changes(flat))
        EXPECT_FALSE(c.path.starts_with((proj / "sub").string() + "/")) << c.path;
}

TEST_F(FsWatchTest, PathOutsideTheScopeIsRefused)
{
    stdfs::create_directories(m_home / ".kelvra" / "guard-bypass");
    stdfs::create_directory_symlink(m_base / "outside", m_home / "door");
    for (auto const& path : { std::string("/etc"), (m_base / "outside").string(), (m_home / "door").string(),
             (m_home / ".kelvra" / "guard-bypass").string(), (m_home / "proj" / ".." / ".." / "outside").string() }) {
        auto answer = call("watch", { { "paths", { path } }, { "options", { { "recursive", true } } } });
        EXPECT_FALSE(answer.ok) << path;
        EXPECT_EQ(answer.payload, "forbidden path: " + path);
    }
    // One refused path refuses the whole call; nothing stays watched.
    auto mixed = call("watch", { { "paths", { (m_home / "proj").string(), "/etc" } } });
    EXPECT_EQ(mixed.payload, "forbidden path: /etc");
    EXPECT_EQ(inotify_watch_count(), 0u);
    // The allowed neighbour still works.
    EXPECT_NE(watch({ m_home / "proj" }, true), 0u);
}

TEST_F(FsWatchTest, BadArgumentsAnswerClearly)
{
    auto proj = (m_home / "proj").string();
    struct Case {
        json args;
        std::string text;
    };
    for (auto const& c : std::vector<Case> {
             { json::object(), "missing argument `paths`" },
             { { { "paths", json::array() } }, "missing argument `paths`" },
             { { { "paths", { 3 } } }, "missing argument `paths`" },
             { { { "paths", { proj } }, { "options", { { "delayMs", -1 } } } },
                 "invalid argument `delayMs`: a number of milliseconds from 0 to 3600000 is expected" },
             { { { "paths", { proj } }, { "options", { { "recursive", "yes" } } } },
                 "invalid argument `recursive`: a boolean is expected" },
             { { { "paths", { proj + "/missing" } } }, proj + "/missing: No such file or directory" },
             { { { "paths", { proj } }, { "channel", "../x" } }, "invalid argument `channel`: up to 64 letters, digits, '-' or '_'" },
             { { { "paths", { proj } }, { "channel", std::string(65, 'a') } }, "invalid argument `channel`: up to 64 letters, digits, '-' or '_'" },
         }) {
        auto answer = call("watch", c.args);
        EXPECT_FALSE(answer.ok) << c.args;
        EXPECT_EQ(answer.payload, c.text) << c.args;
    }
    EXPECT_EQ(call("unwatch", json::object()).payload, "missing argument `id`");
    auto unknown = call("unwatch", { { "id", 999 } });
    EXPECT_TRUE(unknown.ok);
    EXPECT_EQ(unknown.payload, "null");
}

TEST_F(FsWatchTest, AfterUnwatchNoEventComesAndItsDescriptorsAreFreed)
{
    auto proj = m_home / "proj";
    stdfs::create_directories(proj / "a" / "b");
    auto stopped = watch({ proj }, true);
    auto kept = watch({ proj }, false);
    ASSERT_NE(stopped, 0u);
    ASSERT_NE(kept, 0u);
    EXPECT_EQ(inotify_watch_count(), 3u);

    auto answer = call("unwatch", { { "id", stopped } });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, "null");
    // The folder both watched stays watched for the other one.
    EXPECT_EQ(inotify_watch_count(), 1u);

    write_file(proj / "after.txt", "x");
    ASSERT_TRUE(wait_reported(kept, proj / "after.txt"));
    EXPECT_TRUE(batches(stopped).empty());

    EXPECT_EQ(call("unwatch", { { "id", kept } }).payload, "null");
    EXPECT_EQ(inotify_watch_count(), 0u);
    EXPECT_EQ(call("unwatch", { { "id", kept } }).payload, "null");
}

TEST_F(FsWatchTest, RemovedWatchedFolderEndsItsWatch)
{
    auto gone = m_home / "proj" / "gone";
    stdfs::create_directories(gone / "inner");
    write_file(gone / "inner" / "file.txt", "x");
    auto id = watch({ gone }, true);
    ASSERT_NE(id, 0u);

    stdfs::remove_all(gone);
    ASSERT_TRUE(wait_reported(id, gone));
    EXPECT_TRUE(reported(id, gone / "inner" / "file.txt"));
    EXPECT_TRUE(eventually([] { return inotify_watch_count() == 0; }));
    EXPECT_EQ(call("unwatch", { { "id", id } }).payload, "null");
}

TEST_F(FsWatchTest, WatchedFileIsFollowedThroughAnAtomicReplace)
{
    auto proj = m_home / "proj";
    write_file(proj / "settings.json", "{}");
    auto file = watch({ proj / "settings.json" }, false);
    auto folder = watch({ proj }, false);
    ASSERT_NE(file, 0u);

    ASSERT_TRUE(zv::fs::atomic_write(proj / "settings.json", R"({"a":1})"));
    ASSERT_TRUE(wait_reported(file, proj / "settings.json"));
    ASSERT_TRUE(zv::fs::atomic_write(proj / "settings.json", R"({"a":2})"));
    write_file(proj / "neighbour.txt", "x");
    ASSERT_TRUE(wait_reported(folder, proj / "neighbour.txt"));
    ASSERT_TRUE(eventually([&] { return batches(file).size() >= 2; }));
    for (auto const& c : changes(file))
        EXPECT_EQ(c.path, (proj / "settings.json").string());
}

TEST_F(FsWatchTest, RefusedPathsInsideAWatchedFolderAreNotReported)
{
    auto dot = m_home / ".kelvra";
    stdfs::create_directories(dot / "keys");
    auto id = watch({ dot }, true);
    ASSERT_NE(id, 0u);

    std::vector<stdfs::path> refused { dot / "openai_api_key", dot / "keys" / "account.key", dot / "guard-bypass",
        dot / "guard-bypass" / "token", dot / "shortcut" };
    write_file(dot / "openai_api_key", "sk-secret");
    write_file(dot / "keys" / "account.key", "k");
    // A folder refused as a whole, created after the watch began, is neither reported nor entered.
    stdfs::create_directory(dot / "guard-bypass");
    write_file(dot / "guard-bypass" / "token", "t");
    // A link into it is judged by where it leads.
    stdfs::create_directory_symlink(dot / "guard-bypass", dot / "shortcut");

    write_file(dot / "notes.md", "allowed");
    ASSERT_TRUE(wait_reported(id, dot / "notes.md"));
    for (auto const& path : refused)
        EXPECT_FALSE(reported(id, path)) << path;
    // The refused folder holds no descriptor: only ".kelvra" and "keys" are watched.
    EXPECT_EQ(inotify_watch_count(), 2u);
}

TEST_F(FsWatchTest, AnOverflowOfTheKernelQueueReachesEveryWatchAsAnEventOfItsOwn)
{
    auto proj = m_home / "proj";
    auto id = watch({ proj }, false);
    ASSERT_NE(id, 0u);
    // More changes than the kernel queues (16384 events by default) while the watcher waits.
    services::hold_fs_watch_events_for_tests(true);
    for (int i = 0; i < 12000; ++i)
        write_file(proj / ("f" + std::to_string(i)), "x");
    services::hold_fs_watch_events_for_tests(false);
    auto overflowed = [&] {
        std::lock_guard lock(m_host->mutex);
        return std::ranges::any_of(m_host->events, [&](auto const& e) {
            return e.event == "fs-watch://" + std::to_string(id) && json::parse(e.payload).value("overflow", false);
        });
    };
    ASSERT_TRUE(eventually(overflowed));
    std::lock_guard lock(m_host->mutex);
    for (auto const& e : m_host->events) {
        if (json::parse(e.payload).value("overflow", false)) {
            EXPECT_EQ(e.payload, R"({"changes":[],"overflow":true})");
        }
    }
}

class FsWatchInWindows : public FsWatchTest {
protected:
    void SetUp() override
    {
        m_with_windows = true;
        FsWatchTest::SetUp();
        for (auto const* label : { "main", "conv-2" }) {
            shell::WindowConfig config;
            config.label = label;
            auto created = m_app->create_window(config);
            ASSERT_TRUE(created) << created.error().message;
        }
    }
    uint64_t watch_from(std::string const& label, stdfs::path const& dir, double page_load)
    {
        auto future = shell::testing::start_call(*m_app, "plugin:fs|watch",
            json { { "paths", { dir.string() } }, { "options", { { "delayMs", 10 } } }, { "pageLoad", page_load } }.dump(),
            label);
        auto answer = shell::testing::wait_answer(future, k_guard);
        EXPECT_TRUE(answer.ok) << answer.payload;
        return answer.ok ? answer.value().get<uint64_t>() : 0;
    }
};

TEST_F(FsWatchInWindows, AReloadOrAClosedWindowEndsTheWatchesOfItsOldPage)
{
    auto proj = m_home / "proj";
    size_t before = inotify_watch_count();
    auto old_page = watch_from("main", proj, 1000.5);
    auto other_window = watch_from("conv-2", proj, 1000.5);
    // The window reloads: its new page watches again, and the old page's watch ends.
    auto new_page = watch_from("main", proj, 2000.25);
    ASSERT_TRUE(old_page && other_window && new_page);
    write_file(proj / "after-reload.md", "x");
    ASSERT_TRUE(wait_reported(other_window, proj / "after-reload.md"));
    ASSERT_TRUE(wait_reported(new_page, proj / "after-reload.md"));
    EXPECT_FALSE(reported(old_page, proj / "after-reload.md"));
    // A late call of the old page is refused rather than left running.
    auto late = shell::testing::start_call(*m_app, "plugin:fs|watch",
        json { { "paths", { proj.string() } }, { "pageLoad", 1000.5 } }.dump(), "main");
    EXPECT_EQ(shell::testing::wait_answer(late, k_guard).payload, "the page that asked for this watch has been reloaded");

    // The window closes: its watch ends at the next change, the other window's goes on.
    m_app->close_window("main");
    write_file(proj / "after-close.md", "x");
    ASSERT_TRUE(wait_reported(other_window, proj / "after-close.md"));
    EXPECT_FALSE(reported(new_page, proj / "after-close.md"));
    // A new watch sweeps what the closed window left.
    auto again = watch_from("conv-2", proj, 1000.5);
    ASSERT_NE(again, 0u);
    EXPECT_TRUE(eventually([&] { return inotify_watch_count() == before + 1; })) << inotify_watch_count();
}

// The file service's ranged read: a slice of a file in its scope with the file's size, so a large
// file is read in slices; past the end no bytes; a path outside the scope is refused as a whole read is.
TEST_F(FsWatchTest, RangedReadAnswersTheSliceAndTheFileSize)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "ligne " + std::to_string(i) + "\n";
    write_file(m_home / "proj" / "gros.csv", text);
    auto const path = (m_home / "proj" / "gros.csv").string();
    auto slice = [&](uint64_t offset, uint64_t length) {
        return call("read_file", { { "path", path }, { "options", { { "offset", offset }, { "length", length } } } });
    };
    struct Case {
        uint64_t offset, length;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> { { 0, 12, text.substr(0, 12) }, { 1000, 5000, text.substr(1000, 5000) },
             { text.size() - 3, 100, text.substr(text.size() - 3) }, { text.size() + 10, 4, "" } }) {
        auto answer = slice(c.offset, c.length);
        ASSERT_TRUE(answer.ok) << answer.payload;
        EXPECT_EQ(answer.value().at("size_bytes").get<uint64_t>(), text.size());
        EXPECT_EQ(zv::base64_decode(answer.value().at("data").get<std::string>()).value(), c.expected) << c.offset;
    }
    auto wide = slice(0, uint64_t(1) << 40);
    ASSERT_TRUE(wide.ok) << wide.payload;
    EXPECT_EQ(zv::base64_decode(wide.value().at("data").get<std::string>()).value(), text);

    stdfs::create_directories(m_home / ".kelvra");
    auto const key = (m_home / ".kelvra" / "maker_api_key").string();
    write_file(key, "secret");
    auto refused = call("read_file", { { "path", key }, { "options", { { "offset", 0 }, { "length", 4 } } } });
    EXPECT_FALSE(refused.ok);
    auto whole = call("read_file", { { "path", key } });
    EXPECT_FALSE(whole.ok);
    EXPECT_EQ(refused.payload, whole.payload);
}
namespace {

// The file service's changes go through the folder the scope judged: while another process swaps
// a folder on the way for a link to a place outside the scope, nothing is ever written, made or
// removed there; with the folder left alone, the same calls land in it.
TEST_F(FsWatchTest, ChangesNeverFollowAFolderSwappedForALinkAfterTheScopeCheck)
{
    // A worktree folder, where the file service writes, and one of the dot-folder, where it also
    // makes and removes folders.
    auto sw = m_home / "proj" / ".claude" / "worktrees" / "sw";
    auto kept = m_home / ".kelvra" / "sw";
    // Out of every scope of the file service (which allows /tmp).
    auto outside = stdfs::path("/var/tmp") / ("zv-fs-outside-" + std::to_string(::getpid()));
    struct Cleanup {
        stdfs::path p;
        ~Cleanup() { stdfs::remove_all(p); }
    } cleanup { outside };
    stdfs::create_directories(sw);
    stdfs::create_directories(kept / "old");
    stdfs::create_directories(outside / "old");
    write_file(outside / "old" / "keep.txt", "keep");
    auto const scratch = (sw / ".uifx-scratch.md").string();
    auto const old = (kept / "old").string();
    auto const deep = (kept / "old" / "deep").string();
    json const recursive = { { "recursive", true } };

    auto written = call("write_text_file", { { "path", scratch }, { "contents", "verdict" } });
    ASSERT_TRUE(written.ok) << written.payload;
    EXPECT_TRUE(stdfs::exists(sw / ".uifx-scratch.md"));
    auto made = call("mkdir", { { "path", deep }, { "options", recursive } });
    ASSERT_TRUE(made.ok) << made.payload;
    ASSERT_TRUE(call("remove", { { "path", deep } }).ok);
    EXPECT_TRUE(stdfs::is_directory(kept / "old"));
    EXPECT_FALSE(stdfs::exists(kept / "old" / "deep"));

    std::atomic<bool> stop { false };
    std::thread racer([&] {
        while (!stop) {
            std::error_code ec;
            for (auto const& folder : { sw, kept }) {
                stdfs::rename(folder, folder.string() + ".real", ec);
                stdfs::create_directory_symlink(outside, folder, ec);
            }
            std::this_thread::sleep_for(1ms);
            for (auto const& folder : { sw, kept }) {
                stdfs::remove(folder, ec);
                stdfs::rename(folder.string() + ".real", folder, ec);
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        (void)call("write_text_file", { { "path", scratch }, { "contents", "verdict" } });
        (void)call("remove", { { "path", old }, { "options", recursive } });
        (void)call("mkdir", { { "path", deep }, { "options", recursive } });
    }
    stop = true;
    racer.join();
    EXPECT_TRUE(stdfs::exists(outside / "old" / "keep.txt"));
    EXPECT_FALSE(stdfs::exists(outside / "old" / "deep"));
    for (auto const& entry : stdfs::directory_iterator(outside))
        EXPECT_EQ(entry.path().filename().string().find(".uifx-scratch.md"), std::string::npos) << entry.path();
}

} // namespace
