#pragma once
// The stand-in helper of fake-stt-helper.sh on ZENTROVA_STT_LOCAL_BIN, in a temporary folder
// whose files script it per test (the script says how).
#include <stt_adapter/helper.hpp>

#include <gtest/gtest.h>
#include <zv_test/poll.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zv::stt_adapter::fake {

namespace fs = std::filesystem;

// The script is a file of its own, so that the browser tests run the same fake.
inline std::string fake_helper_script()
{
    std::ifstream in(ZV_FAKE_STT_HELPER);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class FakeHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        m_dir = fs::temp_directory_path() / ("zv-stt-fake-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_bin = m_dir / "fake-stt-helper";
        std::ofstream(m_bin) << fake_helper_script();
        ASSERT_FALSE(fake_helper_script().empty()) << ZV_FAKE_STT_HELPER;
        fs::permissions(m_bin, fs::perms::owner_all);
        ::setenv("ZENTROVA_STT_LOCAL_BIN", m_bin.c_str(), 1);
        ::unsetenv("ZENTROVA_STT_HELPER_IDLE_SECS");
    }

    void TearDown() override
    {
        unload_helpers();
        ::unsetenv("ZENTROVA_STT_HELPER_IDLE_SECS");
        set_idle_unload_enabled(true);
        set_reaper_tick(std::chrono::seconds(5));
        // A helper still ending may write a last line into the folder while it is removed.
        std::error_code ec;
        for (int i = 0; i < 100; ++i) {
            fs::remove_all(m_dir, ec);
            if (!ec)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(ec) << m_dir << ": " << ec.message();
    }

    // Ends both slots' helpers through the reaper's own path.
    static void unload_helpers()
    {
        set_stream_open(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        reap_idle_helper(Slot::Batch, 1);
        reap_idle_helper(Slot::Stream, 1);
    }

    // The answer to every request of `op` (lines written as given, line ends included).
    void answer_op(std::string const& op, std::string const& lines) { put(op + ".jsonl", lines); }
    // The answer to the n-th request, whatever its op.
    void answer_step(int n, std::string const& lines) { put("step-" + std::to_string(n) + ".jsonl", lines); }
    // Replaced by a rename, so that a helper still reading the old answer never sees the new one.
    void put(std::string const& name, std::string const& text = "")
    {
        auto part = m_dir / (name + ".part");
        std::ofstream(part, std::ios::binary) << text;
        fs::rename(part, m_dir / name);
    }

    std::vector<std::string> read_lines(std::string const& name) const
    {
        std::ifstream in(m_dir / name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::vector<std::string> requests() const { return read_lines("requests.log"); }
    std::vector<pid_t> pids(std::string const& name = "pids") const
    {
        std::vector<pid_t> out;
        for (auto const& line : read_lines(name))
            out.push_back(static_cast<pid_t>(std::stol(line)));
        return out;
    }

    // The process state letter of `pid` from /proc ('Z' for a zombie), or 0 once it is gone.
    static char process_state(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        // A process reaped between the open and the read fails the read: it is gone.
        try {
            stat.assign(std::istreambuf_iterator<char>(in), {});
        } catch (std::exception const&) {
            return 0;
        }
        auto close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
    }

    template<typename F> static bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return zv::test::eventually(done, limit);
    }

    fs::path m_dir;
    fs::path m_bin;
};

} // namespace zv::stt_adapter::fake
