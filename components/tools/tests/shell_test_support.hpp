#pragma once
// Temporary homes and projects, and a recorder for the park and page events of the shell tools.
#include <tools/shell/login_shell.hpp>
#include <tools/shell/sandbox.hpp>
#include <tools/shell/tool_process_events.hpp>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zv_test/bg_job.hpp>
#include <zv_test/poll.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zv::tools::testing {

struct RecordedEvent {
    std::string name;
    nlohmann::json detail;
};

struct EventRecorder {
    std::mutex mutex;
    std::vector<RecordedEvent> park;
    std::vector<std::pair<std::string, std::string>> page;

    std::vector<RecordedEvent> park_for(std::string const& id)
    {
        std::lock_guard lock(mutex);
        std::vector<RecordedEvent> out;
        for (auto const& e : park)
            if (e.detail.value("tool_call_id", "") == id)
                out.push_back(e);
        return out;
    }
    std::vector<nlohmann::json> page_for(std::string const& id)
    {
        std::lock_guard lock(mutex);
        std::vector<nlohmann::json> out;
        for (auto const& [event, payload] : page) {
            auto j = nlohmann::json::parse(payload);
            if (event == "bg-job-finished" && j["id"] == id)
                out.push_back(j);
        }
        return out;
    }
};

inline EventRecorder& events()
{
    static EventRecorder* recorder = [] {
        auto* r = new EventRecorder;
        set_tools_park_event_sink([r](std::string name, nlohmann::json detail) {
            std::lock_guard lock(r->mutex);
            r->park.push_back({ std::move(name), std::move(detail) });
        });
        set_tools_page_emitter([r](std::string event, std::string payload) {
            std::lock_guard lock(r->mutex);
            r->page.emplace_back(std::move(event), std::move(payload));
        });
        return r;
    }();
    return *recorder;
}

inline std::string read_text(std::filesystem::path const& p)
{
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(std::filesystem::path const& p, std::string const& text) { std::ofstream(p) << text; }

// A TCP socket listening on the loopback, at a port of its own.
class LoopbackListener {
public:
    LoopbackListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(m_fd, 16) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    LoopbackListener(LoopbackListener const&) = delete;
    LoopbackListener& operator=(LoopbackListener const&) = delete;
    ~LoopbackListener() { ::close(m_fd); }
    int fd() const { return m_fd; }
    // 0 when it could not listen.
    int port() const { return m_port; }

private:
    int m_fd { -1 };
    int m_port { 0 };
};

using zv::test::eventually;
using zv::test::wait_job_end;

// As the application does at its end: no job's waiter may still write while the process exits.
class EndShellProcessesAtExit : public ::testing::Environment {
public:
    void TearDown() override { end_shell_processes(); }
};
inline ::testing::Environment* const k_end_shell_processes_at_exit = ::testing::AddGlobalTestEnvironment(new EndShellProcessesAtExit);

// A fresh home and project under a temporary folder; HOME points at the home.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/zv-shell-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_root = std::filesystem::canonical(templ);
        m_home = m_root / "home";
        m_project = m_root / "project";
        std::filesystem::create_directories(m_home);
        std::filesystem::create_directories(m_project);
        if (char const* old = std::getenv("HOME"))
            m_old_home = old;
        ::setenv("HOME", m_home.c_str(), 1);
        ::unsetenv("KELVRA_TCR_PILOT");
        ::unsetenv("KELVRA_ROOT");
        ::unsetenv("KELVRA_BASE");
        reset_login_shell_cache();
        if (char const* bin = std::getenv("ZV_BINARY_DIR"))
            set_sandbox_launcher_path(std::filesystem::path(bin) / "bin" / "zv-sandbox");
        (void)events();
    }
    void TearDown() override
    {
        if (m_old_home)
            ::setenv("HOME", m_old_home->c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    // A command run in the project folder.
    BashArgs project_args(std::string command) const
    {
        BashArgs a;
        a.command = std::move(command);
        a.project_path = m_project.string();
        return a;
    }

    std::filesystem::path m_root;
    std::filesystem::path m_home;
    std::filesystem::path m_project;
    std::optional<std::string> m_old_home;
};

} // namespace zv::tools::testing
