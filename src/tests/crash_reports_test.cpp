/*
 * Provokes failures in a command task, a detached thread, a pool task and a forked child, and
 * reads back the JSON record each one leaves on disk. The fixture points the reporter at a
 * temporary folder before each test and removes the backtrace switch after it. Records written by
 * other threads of this process are polled for, while those of the child are read once, after
 * waitpid. The flush tests write their own files instead, and check both what a flush returns and
 * what it leaves in the folder.
 */
#include <crash_reports/crash_reports.hpp>

#include <app/boot_threads.hpp>
#include <core/fs.hpp>
#include <dispatch/dispatch.hpp>
#include <shell/task_pool.hpp>
#include <zv_test/temp_home.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cr = zv::crash_reports;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

class PanicRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest builds a new fixture, and so a new m_temp, for every test: the reporter has
        // to be pointed at this test's folder each time.
        ASSERT_TRUE(cr::install_panic_reporter_at(m_dir / "pending_panics"));
    }
    void TearDown() override
    {
        ::unsetenv("ZENTROVA_BACKTRACE");
    }

    fs::path panics() const { return m_dir / "pending_panics"; }

    std::vector<fs::path> files_in(fs::path const& dir) const
    {
        std::vector<fs::path> out;
        // With an error_code, a folder that does not exist gives an empty list instead of an
        // exception.
        std::error_code ec;
        // A record being written is a hidden temporary file until its rename: not yet a record.
        for (auto const& e : fs::directory_iterator(dir, ec))
            if (!e.path().filename().string().starts_with("."))
                out.push_back(e.path());
        // Directory order is unspecified, so tests that index into the result need the sort.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Waits for `count` record files, as a panic on another thread writes them.
    std::vector<fs::path> wait_for_records(size_t count) const
    {
        // Polls for about five seconds at most, 500 rounds of 10 ms. On a timeout the caller gets
        // what is there, and its own size check reports the shortfall.
        for (int i = 0; i < 500; ++i) {
            auto found = files_in(panics());
            if (found.size() >= count)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return files_in(panics());
    }

    void write(fs::path const& path, std::string const& text) const
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    zv::test::TempDir m_temp { "zv-panics" };
    // Initialised from m_temp, so it has to stay declared after it.
    fs::path const m_dir = m_temp.path();
};

// The ordered type keeps the keys as they stand in the file, which the key order check below
// relies on.
ordered_json read_json(fs::path const& path) { return ordered_json::parse(*zv::fs::read_file(path)); }

} // namespace

TEST_F(PanicRecords, AThrowingCommandTaskIsRecordedAndAnsweredWhileTheProcessLivesOn)
{
    zv::dispatch::CommandDispatcher throwing([](zv::shell::CommandBinder& b) {
        b.async("flush_pending_panics", [](zv::shell::CommandCall&) -> zv::Result<void> { throw std::runtime_error("disque plein"); });
    });
    // The reply may come from another thread: get() blocks until it does, which also keeps the
    // locals captured by reference alive long enough.
    std::promise<std::pair<bool, std::string>> answered;
    zv::shell::Invoke call;
    call.command = "flush_pending_panics";
    call.body.bytes = "{}";
    call.reply = zv::shell::Reply([&](bool ok, std::string payload) { answered.set_value({ ok, std::move(payload) }); });
    ASSERT_TRUE(throwing.dispatch(std::move(call)));
    auto [ok, payload] = answered.get_future().get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(payload, "command flush_pending_panics panicked with message \"disque plein\"");

    auto files = wait_for_records(1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("panic_"));
    EXPECT_EQ(files[0].extension(), ".json");
    auto text = *zv::fs::read_file(files[0]);
    // Checked on the raw text, as parsing would lose the indentation.
    EXPECT_NE(text.find("\n  \"message\""), std::string::npos) << "indented with two spaces";
    auto record = read_json(files[0]);
    std::vector<std::string> keys;
    for (auto const& [k, v] : record.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string> { "message", "location", "backtrace", "rust_version", "arch", "os", "timestamp_ms" }));
    EXPECT_EQ(record["message"], "disque plein");
    // The location lies in call.cpp, not in this file, where the throw stands.
    EXPECT_NE(record["location"].get<std::string>().find("call.cpp:"), std::string::npos);
    EXPECT_TRUE(record["backtrace"].is_null());
    EXPECT_EQ(record["rust_version"], "");
    EXPECT_EQ(record["os"], "linux");
    EXPECT_GT(record["timestamp_ms"].get<uint64_t>(), 0u);
}

TEST_F(PanicRecords, ThreadBodiesAndPoolTasksAreCaughtAtTheirBoundary)
{
    // An int is neither a std::exception nor a string, so its record carries the fixed text "panic
    // with non-string payload".
    zv::app::spawn_detached_or_die("test", [] { throw 42; });
    zv::shell::TaskPool pool(1, "zv-test-pool");
    std::promise<void> next_ran;
    pool.post([] { throw std::string("texte levé"); });
    // Runs although the task before it threw. If that throw had stopped the pool, the get() below
    // would block.
    pool.post([&] { next_ran.set_value(); });
    next_ran.get_future().get();
    auto files = wait_for_records(2);
    ASSERT_EQ(files.size(), 2u);
    // The two records come from different threads in no fixed order, hence a set. Equal messages
    // would merge in it, so the number of files is checked first.
    std::set<std::string> messages;
    for (auto const& f : files)
        messages.insert(read_json(f)["message"].get<std::string>());
    EXPECT_EQ(messages, (std::set<std::string> { "panic with non-string payload", "texte levé" }));
}

TEST_F(PanicRecords, TheBacktraceOnlyWithItsSwitch)
{
    for (auto [value, wanted] : std::vector<std::pair<char const*, bool>> { { nullptr, false }, { "0", false }, { "short", false }, { "1", true }, { "full", true } }) {
        if (value)
            ::setenv("ZENTROVA_BACKTRACE", value, 1);
        else
            ::unsetenv("ZENTROVA_BACKTRACE");
        // The switch is read at each call: the same process sees five settings in turn, and
        // "short" counts as off just like "0".
        auto record = cr::panic_record("m", "f:1:2");
        EXPECT_EQ(record["backtrace"].is_string(), wanted) << (value ? value : "unset");
    }
}

TEST_F(PanicRecords, ATerminatedChildLeavesItsRecordBeforeTheDefaultHandlerAborts)
{
    // The child inherits the reporter installed by SetUp, so its record lands in the folder the
    // parent reads.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(2); // the default handler's text is not this test's output
        try {
            throw std::logic_error("état impossible");
        } catch (...) {
            // Called inside the catch block, while the logic_error is still the current exception
            // and its message can be had. It does not return, so the child does not run the
            // parent's checks.
            std::terminate();
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    // No polling here: the child has ended, so its record is there or will not come.
    auto files = files_in(panics());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_json(files[0])["message"], "état impossible");
}

TEST_F(PanicRecords, FlushReturnsEveryJsonValueAndDeletesWhatItReturned)
{
    // An absent folder is an empty list, not an error.
    EXPECT_EQ(cr::serialize_value_list(*cr::flush_panic_folder(m_dir / "absent")).text, "[]");
    write(panics() / "panic_1_0.json", R"({"message":"a"})");
    write(panics() / "panic_2_1.json", "42");
    write(panics() / "panic_3_2.json", "pas du json");
    write(panics() / "notes.txt", "x");
    write(panics() / "panic_4_3.JSON", "{}");
    auto flushed = cr::flush_panic_folder(panics());
    ASSERT_TRUE(flushed);
    std::set<std::string> answers;
    for (auto const& v : *flushed)
        answers.insert(v.dump());
    // The file that is not JSON comes back wrapped, with its text under "raw", and is deleted like
    // the others.
    EXPECT_EQ(answers, (std::set<std::string> { R"({"message":"a"})", "42", R"({"message":"corrupted panic file","raw":"pas du json"})" }));
    auto left = files_in(panics());
    // The extension match is case-sensitive: "panic_4_3.JSON" stays although it holds valid JSON.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].filename(), "notes.txt");
    EXPECT_EQ(left[1].filename(), "panic_4_3.JSON");
    EXPECT_EQ(cr::serialize_value_list(*cr::flush_panic_folder(panics())).text, "[]");
}

TEST_F(PanicRecords, NativeCrashesComeInPathOrderAndBrokenOnesStay)
{
    auto dir = m_dir / "pending_native_crashes";
    EXPECT_EQ(cr::serialize_value_list(*cr::flush_native_crash_folder(dir)).text, "[]");
    // Written before a.json, so that the order expected below comes from the paths and not from
    // the order of creation.
    write(dir / "b.json", R"({"signal":"SIGSEGV"})");
    write(dir / "a.json", R"({"exception":"EXCEPTION_ACCESS_VIOLATION"})");
    write(dir / "c.JSON", "{}");
    write(dir / "d.json", "{cassé");
    auto flushed = cr::flush_native_crash_folder(dir);
    ASSERT_TRUE(flushed);
    EXPECT_EQ(cr::serialize_value_list(*flushed).text, R"([{"exception":"EXCEPTION_ACCESS_VIOLATION"},{"signal":"SIGSEGV"}])");
    auto left = files_in(dir);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].filename(), "c.JSON");
    // Unlike a panic file, a native crash file that does not parse is neither returned nor
    // deleted.
    EXPECT_EQ(left[1].filename(), "d.json");
    EXPECT_EQ(cr::serialize_value_list(*cr::flush_native_crash_folder(dir)).text, "[]");
}

TEST(OsInfo, NamesThisPlatform)
{
    auto info = cr::os_info();
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["os_version"], "");
    EXPECT_FALSE(info["arch"].get<std::string>().empty());
    // The keys are ordered here too, with "arch" first.
    EXPECT_EQ(info.begin().key(), "arch");
}
