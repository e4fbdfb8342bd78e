/*
 * Runs a shell script that starts the PostgreSQL test servers, then reads back the ports and paths
 * it reports. The script prints the path of a file of key=value rows, which is parsed once into a
 * struct that callers share by reference for the rest of the process. A second helper turns one of
 * those ports into connection settings for a test.
 */
#pragma once
// The test servers of pg_test_servers.sh, started on first use when ctest's fixture has not.
#include <db/connection.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace zv::db::testing {

struct PgServers {
    uint16_t plain { 0 };
    uint16_t selfsigned { 0 };
    uint16_t ca { 0 };
    std::string roots; // the system roots plus the test CA
    std::string psql;
};

inline PgServers const& pg_servers()
{
    // The lambda runs on the first call only. If it throws, the static stays uninitialised and the
    // next call tries again.
    static PgServers servers = [] {
        char const* source = std::getenv("ZV_SOURCE_DIR");
        char const* binary = std::getenv("ZV_BINARY_DIR");
        std::string src = source ? source : ZV_TEST_SOURCE_DIR;
        std::string bin = binary ? binary : ZV_TEST_BINARY_DIR;
        std::string command = "sh " + src + "/components/db/tests/pg_test_servers.sh start " + bin;
        FILE* out = ::popen(command.c_str(), "r");
        if (!out)
            throw std::runtime_error("cannot run " + command);
        char line[4096] = {};
        std::string env_file;
        if (std::fgets(line, sizeof line, out))
            env_file = line;
        if (::pclose(out) != 0 || env_file.empty())
            throw std::runtime_error("the PostgreSQL test servers did not start: " + command);
        // fgets keeps the line's newline, which would otherwise become part of the file name
        // opened below.
        env_file.erase(env_file.find_last_not_of("\n") + 1);
        std::map<std::string, std::string> values;
        std::ifstream in(env_file);
        for (std::string row; std::getline(in, row);) {
            // Split at the first "=", so a value may hold further ones; rows without any are
            // skipped.
            auto eq = row.find('=');
            if (eq != std::string::npos)
                values[row.substr(0, eq)] = row.substr(eq + 1);
        }
        PgServers s;
        // at() throws on a missing key, so an incomplete file fails here instead of leaving a port
        // at 0.
        s.plain = static_cast<uint16_t>(std::stoi(values.at("plain")));
        s.selfsigned = static_cast<uint16_t>(std::stoi(values.at("selfsigned")));
        s.ca = static_cast<uint16_t>(std::stoi(values.at("ca")));
        s.roots = values.at("roots");
        s.psql = values.at("psql");
        return s;
    }();
    return servers;
}

// The seeded reader on one of the servers.
inline Connection reader_on(uint16_t port, TlsMode tls, std::string database = "shop")
{
    Connection c;
    c.id = "test";
    c.host = "127.0.0.1";
    c.port = port;
    c.database = std::move(database);
    c.user = "zv_reader";
    c.password = "reader-pw";
    c.tls = tls;
    return c;
}

} // namespace zv::db::testing
