// A change of default microphone while the stream is held, against a real PulseAudio server
// started by the test with two null sources; `pactl` changes its default source.
#include "engine_fixture.hpp"
#include "sound_server.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace zv::audio {
namespace {

using namespace test_support;
namespace stdfs = std::filesystem;

int run(std::string const& command) { return std::system(command.c_str()); }

// A PulseAudio daemon of the test's own, reached through `PULSE_SERVER`; ended with its owner.
class PulseServer {
public:
    PulseServer()
    {
        m_dir = stdfs::temp_directory_path() / ("zv-pulse-" + std::to_string(::getpid()));
        stdfs::remove_all(m_dir);
        stdfs::create_directories(m_dir / "run");
        auto socket = (m_dir / "native").string();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setenv("HOME", m_dir.c_str(), 1);
            ::setenv("PULSE_RUNTIME_PATH", (m_dir / "run").c_str(), 1);
            auto protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
            std::freopen((m_dir / "log").c_str(), "w", stderr);
            ::execl("/usr/bin/pulseaudio", "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                "--use-pid-file=no", "--disallow-exit", ("--load=" + protocol).c_str(),
                "--load=module-null-source source_name=micro_bureau", "--load=module-null-source source_name=casque_usb",
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_server = "unix:" + socket;
        ::setenv("PULSE_SERVER", m_server.c_str(), 1);
        ::setenv("PULSE_COOKIE", (m_dir / "cookie").c_str(), 1);
        // Up when pactl can ask it; a loaded machine may take its time.
        for (int i = 0; i < 300 && !m_up; ++i) {
            m_up = run("pactl info >/dev/null 2>&1") == 0;
            if (!m_up)
                std::this_thread::sleep_for(100ms);
        }
    }
    ~PulseServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::unsetenv("PULSE_SERVER");
        ::unsetenv("PULSE_COOKIE");
        stdfs::remove_all(m_dir);
    }
    bool up() const { return m_up; }
    bool set_default_source(std::string const& name) { return run("pactl set-default-source " + name) == 0; }

private:
    stdfs::path m_dir;
    pid_t m_pid { -1 };
    std::string m_server;
    bool m_up { false };
};

class SoundServerTest : public EngineTest {
protected:
    void SetUp() override
    {
        if (!stdfs::exists("/usr/bin/pulseaudio") || run("command -v pactl >/dev/null") != 0)
            GTEST_SKIP() << "pulseaudio or pactl absent (Debian packages pulseaudio, pulseaudio-utils)";
    }
    // The file-fed device, named as the sound server names its default source.
    void start_named(std::string const& input)
    {
        start(input);
        auto made = make_file_host(input);
        ASSERT_TRUE(made) << made.error().message;
        set_input_host(make_sound_server_named_host(*made, make_pulse_default_source()));
    }
    size_t swaps() const
    {
        size_t n = 0;
        for (auto const& t : const_cast<SoundServerTest*>(this)->texts("voxtral:capture-timing"))
            n += t.starts_with("device_swap ");
        return n;
    }
};

TEST_F(SoundServerTest, ADefaultChangedWhileTheStreamIsHeldRebuildsItOnTheNewSource)
{
    PulseServer pulse;
    ASSERT_TRUE(pulse.up()) << "pulseaudio did not start";
    ASSERT_TRUE(pulse.set_default_source("micro_bureau"));
    start_named("silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    EXPECT_EQ(device_name(), "micro_bureau");
    // Held and unchanged: the warm keeps its stream.
    ASSERT_TRUE(call("audio_capture_warm").ok);
    EXPECT_EQ(swaps(), 0u);

    ASSERT_TRUE(pulse.set_default_source("casque_usb"));
    ASSERT_TRUE(call("audio_capture_warm").ok);
    auto timings = texts("voxtral:capture-timing");
    EXPECT_NE(std::find(timings.begin(), timings.end(), "device_swap built=micro_bureau now=casque_usb -> rebuild"),
        timings.end());
    EXPECT_EQ(device_name(), "casque_usb");
    EXPECT_EQ(swaps(), 1u);
}

TEST_F(SoundServerTest, WithoutASoundServerTheDeviceKeepsItsOwnName)
{
    ::setenv("PULSE_SERVER", "unix:/nonexistent/zv-no-pulse", 1);
    start_named("rename=Casque USB;silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    EXPECT_EQ(device_name(), "silence");
    ASSERT_TRUE(call("audio_capture_warm").ok);
    EXPECT_EQ(device_name(), "Casque USB");
    ::unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace zv::audio
