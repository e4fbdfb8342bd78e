#include <config/context.hpp>
#include <shell/capabilities.hpp>

#include <gtest/gtest.h>

#include <string>

TEST(CompiledContext, VersionNumbersAreTheConfiguredText)
{
    auto context = zv::config::build_context();
    ASSERT_TRUE(context) << context.error().message;
    auto const& config = context->config;
    auto const& v = config.version;
    EXPECT_EQ(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch), config.version_text);
    EXPECT_GT(v.major + v.minor + v.patch, 0u);
}

TEST(CompiledContext, TheCapabilityTableParsesAndGrantsTheMainWindowItsStore)
{
    auto context = zv::config::build_context();
    ASSERT_TRUE(context) << context.error().message;
    ASSERT_TRUE(context->capabilities);
    auto granted = context->capabilities->check("store|get", "main");
    EXPECT_TRUE(granted) << granted.error().message;
    auto refused = context->capabilities->check("store|get", "recovery-assistant");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Command plugin:store|get not allowed by ACL");
}
