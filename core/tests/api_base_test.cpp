#include <core/api_base.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zv;

TEST(ApiBase, TheKeyTravelsOnlyOverTlsOrToThisMachine)
{
    struct Row {
        char const* url;
        bool safe;
    };
    Row const rows[] = {
        { "https://api.example.com", true },
        { "HTTPS://api.example.com/v1", true },
        { "https://", false },
        { "http://127.0.0.1:8001", true },
        { "http://127.8.9.10", true },
        { "http://localhost:3000/", true },
        { "HTTP://LocalHost", true },
        { "http://[::1]:8001", true },
        { "http://192.168.1.20:8001", false },
        { "http://10.0.0.1", false },
        { "http://example.com", false },
        { "http://127.0.0.1.example.com", false },
        { "http://127.0.0.1@evil.example.com/", false },
        { "http://evil.example.com@127.0.0.1/", false },
        { "https://user:secret@api.example.com", false },
        { "https://user@api.example.com/v1", false },
        { "https://api.example.com/v1?", false },
        { "https://api.example.com/?key=1", false },
        { "http://127.0.0.1:8001/#frag", false },
        { "https://api.example.com/users/a@b", true },
        { "http://localhost.evil.example.com", false },
        { "http://127.0.0.256", false },
        { "http://[::2]", false },
        { "ftp://127.0.0.1", false },
        { "127.0.0.1:8001", false },
        { "", false },
    };
    for (auto const& row : rows)
        EXPECT_EQ(is_safe_api_base(row.url), row.safe) << row.url;
}

TEST(ApiBase, AnUnsetOrEmptyVariableLeavesTheBuildBase)
{
    ::unsetenv("ZV_TEST_API_BASE");
    EXPECT_EQ(read_api_base_override("ZV_TEST_API_BASE").state, ApiBaseOverride::State::Absent);
    ::setenv("ZV_TEST_API_BASE", "", 1);
    EXPECT_EQ(read_api_base_override("ZV_TEST_API_BASE").state, ApiBaseOverride::State::Absent);
    ::setenv("ZV_TEST_API_BASE", "http://192.168.0.2", 1);
    auto refused = read_api_base_override("ZV_TEST_API_BASE");
    EXPECT_EQ(refused.state, ApiBaseOverride::State::Refused);
    ::setenv("ZV_TEST_API_BASE", "https://api.example.com/", 1);
    auto accepted = read_api_base_override("ZV_TEST_API_BASE");
    EXPECT_EQ(accepted.state, ApiBaseOverride::State::Accepted);
    EXPECT_EQ(accepted.url, "https://api.example.com/");
    ::unsetenv("ZV_TEST_API_BASE");
}
