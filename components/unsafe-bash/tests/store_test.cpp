#include <unsafe_bash/store.hpp>

#include <zv_test/temp_home.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zv::unsafe_bash;

namespace {

class SwitchStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv("KELVRA_TCR_PILOT"); }
    void TearDown() override
    {
        ::unsetenv("KELVRA_TCR_PILOT");
        set_app_identity("unknown", "unknown");
    }
    std::string file(std::string const& name)
    {
        std::ifstream in(m_dot / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void put(std::string const& name, std::string const& text)
    {
        std::filesystem::create_directories(m_dot);
        std::ofstream(m_dot / name) << text;
    }
    zv::test::TempHome m_temp { "zv-switch-test" };
    std::filesystem::path const m_home = m_temp.home();
    std::filesystem::path const m_dot = m_temp.dot();
};

TEST_F(SwitchStoreTest, AFreshPublicBuildReadsOffAndWritesNoFile)
{
    set_app_identity("public", "public");
    EXPECT_FALSE(is_unsafe_bash_enabled());
    EXPECT_FALSE(is_claude_cli_enabled());
    EXPECT_FALSE(is_git_remote_enabled());
    EXPECT_TRUE(std::filesystem::is_directory(m_dot));
    EXPECT_TRUE(std::filesystem::is_empty(m_dot));
}

TEST_F(SwitchStoreTest, ADevBuildStartsFromThePublicChoiceAndThenKeepsItsOwn)
{
    set_app_identity("dev", "dev");
    EXPECT_FALSE(is_claude_cli_enabled());
    EXPECT_EQ(file("claude_cli_enabled.dev"), "false");
    std::filesystem::remove(m_dot / "claude_cli_enabled.dev");

    put("claude_cli_enabled", "true");
    EXPECT_TRUE(is_claude_cli_enabled());
    EXPECT_EQ(file("claude_cli_enabled.dev"), "true");
    ASSERT_TRUE(set_claude_cli_enabled(false));
    EXPECT_FALSE(is_claude_cli_enabled());
    EXPECT_EQ(file("claude_cli_enabled"), "true");
}

TEST_F(SwitchStoreTest, ANumberedSlotCopiesThroughTheDevFileIntoItsSlotFile)
{
    set_app_identity("slot", "slot-3");
    put("unsafe_bash_enabled", "true");
    EXPECT_TRUE(is_unsafe_bash_enabled());
    EXPECT_EQ(file("unsafe_bash_enabled.dev"), "true");
    EXPECT_EQ(file("unsafe_bash_enabled.slot-3"), "true");
    ASSERT_TRUE(set_unsafe_bash_enabled(false));
    EXPECT_EQ(file("unsafe_bash_enabled.slot-3"), "false");
    EXPECT_EQ(file("unsafe_bash_enabled.dev"), "true");
}

TEST_F(SwitchStoreTest, ASlotWithoutNumberUsesTheDevFile)
{
    set_app_identity("slot", "slot");
    put("unsafe_bash_enabled.dev", "true");
    EXPECT_TRUE(is_unsafe_bash_enabled());
    EXPECT_FALSE(std::filesystem::exists(m_dot / "unsafe_bash_enabled.slot"));
}

TEST_F(SwitchStoreTest, OnlyTrueAfterTrimmingIsOn)
{
    set_app_identity("public", "public");
    struct Case {
        char const* text;
        bool on;
    };
    for (auto c : { Case { "TRUE", false }, Case { "1", false }, Case { "true\n", true }, Case { " true ", true } }) {
        put("git_remote_enabled", c.text);
        EXPECT_EQ(is_git_remote_enabled(), c.on) << c.text;
    }
}

TEST_F(SwitchStoreTest, ThePilotVariableTurnsUnsafeBashOnOnlyWhenExactlyOne)
{
    set_app_identity("public", "public");
    ::setenv("KELVRA_TCR_PILOT", "1", 1);
    EXPECT_TRUE(is_unsafe_bash_enabled());
    EXPECT_FALSE(std::filesystem::exists(m_dot));
    for (char const* v : { "true", "01" }) {
        ::setenv("KELVRA_TCR_PILOT", v, 1);
        EXPECT_FALSE(is_unsafe_bash_enabled()) << v;
    }
}

TEST_F(SwitchStoreTest, SettingWithoutAHomeFails)
{
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOMEDRIVE");
    auto r = set_git_remote_enabled(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "HOME unavailable");
    EXPECT_FALSE(is_git_remote_enabled());
}

} // namespace
