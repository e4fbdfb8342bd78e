#pragma once
// The maker-API stand-in (tests/standins/maker-api) as a child process, a temporary home, and a
// browser's side of a loopback sign-in listener.
#include <gtest/gtest.h>
#include <httplib.h>

#include <core/json/reader.hpp>
#include <core/loopback_listener.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zv::timing::testing {

namespace fs = std::filesystem;

inline fs::path source_dir()
{
    char const* dir = std::getenv("ZV_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(ZV_TEST_SOURCE_DIR);
}

class MakerApiStandIn {
public:
    // Another stand-in speaking the same queue and record routes may be started instead.
    explicit MakerApiStandIn(std::string const& relative_script = "tests/standins/maker-api/server.mjs")
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string script = (source_dir() / relative_script).string();
        std::string node = "node", port_flag = "--port", zero = "0";
        char* argv[] = { node.data(), script.data(), port_flag.data(), zero.data(), nullptr };
        ::posix_spawnp(&m_pid, "node", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(fds[0]);
        if (auto at = line.find("http://"); at != std::string::npos)
            m_url = line.substr(at);
    }
    ~MakerApiStandIn()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::string const& url() const { return m_url; }

    // Queues one answer for `path`: {"status":500} or {"stall":true}.
    void queue(std::string const& path, std::string const& answer_json)
    {
        client().Post(
            "/__standin/queue", R"({"path":")" + path + R"(","answer":)" + answer_json + "}", "application/json");
    }
    // The recorded calls of `path`: [{method, authorization, contentType, body}].
    json::Value requests(std::string const& path)
    {
        auto r = client().Get("/__standin/requests?path=" + path);
        if (!r)
            return json::Array {};
        auto v = json::parse(r->body);
        return v ? *v : json::Array {};
    }

private:
    httplib::Client client() { return httplib::Client(m_url); }
    pid_t m_pid { -1 };
    std::string m_url;
};

// A port of 127.0.0.1 that was free when asked.
inline uint16_t free_loopback_port() { return zv::LoopbackListener::bind(0)->port(); }

// The page a browser gets for `target` from a listener on 127.0.0.1:<port>; empty when none answered.
inline std::string loopback_page(uint16_t port, std::string const& target)
{
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get(target);
    return r ? r->body : "";
}

// HOME and XDG_DATA_HOME in a fresh folder, removed afterwards.
class TempHome {
public:
    TempHome()
    {
        m_dir
            = fs::temp_directory_path() / ("zv-timing-" + std::to_string(::getpid()) + "-" + std::to_string(s_count++));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / ".kelvra");
        ::setenv("HOME", m_dir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::unsetenv("APPDATA");
    }
    ~TempHome() { fs::remove_all(m_dir); }
    fs::path const& dir() const { return m_dir; }
    fs::path dot() const { return m_dir / ".kelvra"; }
    void put(fs::path const& path, std::string const& text) const
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string slurp(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static inline int s_count = 0;
    fs::path m_dir;
};

} // namespace zv::timing::testing
