#pragma once
#include <db/databricks.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace zv::db::testing {

namespace fs = std::filesystem;

// The HTTPS stand-in of tests/standins/databricks, one per test process.
class Standin {
public:
    Standin()
    {
        std::string tmpl = (fs::temp_directory_path() / "zv-dbx-XXXXXX").string();
        m_dir = ::mkdtemp(tmpl.data());
        std::string script = std::string(ZV_TEST_SOURCE_DIR) + "/tests/standins/databricks/server.mjs";
        std::string dir = m_dir.string();
        char const* argv[] = { "node", script.c_str(), "--dir", dir.c_str(), nullptr };
        if (::posix_spawnp(&m_pid, "node", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("cannot start node");
        // Node and its certificate take seconds on a busy machine: wait for a port that reads.
        for (int i = 0; i < 1200 && !m_port; ++i) {
            std::ifstream(m_dir / "port") >> m_port;
            if (!m_port)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!m_port) {
            // A constructor that throws runs no destructor: the stand-in would outlive the test.
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            throw std::runtime_error("the Databricks stand-in did not start");
        }
        trust();
    }
    void trust() const { set_databricks_ca_bundle_for_tests((m_dir / "ca.crt").string()); }
    ~Standin()
    {
        set_databricks_ca_bundle_for_tests("");
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        fs::remove_all(m_dir);
    }
    Connection connection() const
    {
        Connection c;
        c.id = "lake";
        c.kind = Kind::databricks;
        c.host = " https://127.0.0.1:" + std::to_string(m_port) + "/sql/workspace?o=1 ";
        c.database = "/sql/1.0/warehouses/w-123/";
        c.password = "dapi-test-token";
        return c;
    }
    std::string ca_file() const { return (m_dir / "ca.crt").string(); }
    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        std::ifstream in(m_dir / "requests.jsonl");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

private:
    fs::path m_dir;
    pid_t m_pid { 0 };
    int m_port { 0 };
};

inline Standin& standin()
{
    static Standin s;
    return s;
}

} // namespace zv::db::testing
