/*
 * Exercises two start-up helpers inside a temporary home: the freeze sampler, which runs one
 * capture at a time, and the lookup of the folder for pending native crashes. The first test holds
 * a capture open with a pair of promises, so the overlap is certain, and follows its progress
 * through the journal file. The second removes the environment variables the folder is found by,
 * and so depends on the process environment.
 */
#include <app/boot_threads.hpp>

#include <core/fs.hpp>
#include <shell/testing/test_host.hpp>
#include <zv_test/temp_home.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace app = zv::app;
namespace shell = zv::shell;
using nlohmann::json;

namespace {

class BootThreads : public ::testing::Test {
protected:
    // Waits until the journal holds `count` freeze_snapshot lines.
    bool wait_for_snapshots(size_t count) const
    {
        // Polls for about five seconds at most, because captures finish on their own time. The
        // file is read afresh each round, and one that cannot be read yet counts as zero lines.
        for (int i = 0; i < 500; ++i) {
            auto text = zv::fs::read_file(m_home / ".kelvra" / "park-events.jsonl");
            size_t seen = 0;
            if (text)
                for (size_t at = text->find("\"freeze_snapshot\""); at != std::string::npos; at = text->find("\"freeze_snapshot\"", at + 1))
                    ++seen;
            if (seen >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Must stay above m_home, which is initialised from it.
    zv::test::TempHome m_temp { "zv-boot-threads" };
    std::filesystem::path const m_home = m_temp.home();
};

} // namespace

TEST_F(BootThreads, OneFreezeSnapshotAtATime)
{
    std::promise<void> release;
    // A shared future can be copied into the lambda below; a plain one could only be moved.
    auto released = release.get_future().share();
    std::promise<void> entered;
    auto slow = [&, released](app::FreezeSnapshotRequest const& request) {
        entered.set_value();
        released.wait();
        return json { { "trigger", request.trigger } };
    };
    ASSERT_TRUE(app::start_freeze_sample({ "stall", json::object() }, slow));
    // Without this wait the second request could arrive before the first capture has begun, and
    // the refusal would prove nothing.
    entered.get_future().wait();
    // The first is still capturing: a second request is dropped.
    EXPECT_FALSE(app::start_freeze_sample({ "second", json::object() }, [](auto const&) { return json::object(); }));
    // Has to precede the wait for the journal: the capture blocks until then and would record
    // nothing.
    release.set_value();
    ASSERT_TRUE(wait_for_snapshots(1));

    // Once recorded, the next one runs, and a capture that throws still frees the slot.
    bool started = false;
    // The slot may still be taken for a moment after the journal line shows, so a refusal is
    // retried, for about a second in all.
    for (int i = 0; i < 200 && !started; ++i) {
        started = app::start_freeze_sample({ "throws", json::object() }, [](auto const&) -> json { throw std::runtime_error("boom"); });
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(started);
    started = false;
    for (int i = 0; i < 200 && !started; ++i) {
        started = app::start_freeze_sample({ "after", json::object() }, [](auto const& r) { return json { { "trigger", r.trigger } }; });
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(wait_for_snapshots(2));
}

TEST_F(BootThreads, PendingNativeCrashesFolderAndItsResolverError)
{
    shell::Context context;
    context.config.identifier = "com.example.boot";
    auto built = shell::AppBuilder().build(std::move(context), std::make_unique<shell::testing::RecordingHost>());
    ASSERT_TRUE(built) << built.error().message;
    auto dir = app::pending_native_crashes_dir(**built);
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, m_temp.data() / "com.example.boot" / "pending_native_crashes");

    // With no way left to find the folder, the error names the resolver and start-up goes on.
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOMEDRIVE");
    auto missing = app::pending_native_crashes_dir(**built);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("app_data_dir error: ")) << missing.error().message;
    // No result is looked at: it is enough that the call returns with no folder to be found.
    app::start_native_crash_scan(**built);
    ::setenv("HOME", m_home.c_str(), 1);
}
