#include <config/context.hpp>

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
