#include <app/identity.hpp>

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zv::app;

TEST(AppSlot, ParsesLabelsAndSlotsFromTheIdentifier)
{
    struct Case {
        char const* identifier;
        char const* exe;
        AppSlot expected;
    };
    Case const cases[] = {
        { "com.kelvra.zentrova-desktop.slot-3", nullptr, { "slot", 3 } },
        { "com.kelvra.zentrova-desktop.slot-3.dev", nullptr, { "dev", std::nullopt } },
        { "com.kelvra.zentrova-desktop.slot-2.slot-5", nullptr, { "slot", 5 } },
        { "com.kelvra.zentrova-desktop.slot-+4", nullptr, { "slot", 4 } },
        { "com.kelvra.zentrova-desktop.slot--4", nullptr, { "public", std::nullopt } },
        { "com.kelvra.zentrova-desktop.slot-4294967295", nullptr, { "slot", 4294967295u } },
        { "com.kelvra.zentrova-desktop.slot-4294967296", nullptr, { "public", std::nullopt } },
        { "com.kelvra.zentrova-desktop.slot-", nullptr, { "public", std::nullopt } },
        { "com.kelvra.zentrova-desktop.bridge", nullptr, { "bridge", 30 } },
        { "com.kelvra.zentrova-desktop", "/opt/Zentrova Bridge.app/bin/zentrova-desktop", { "bridge", 30 } },
        { "com.kelvra.zentrova-desktop", "/opt/Zentrova Bridge.apps/zentrova-desktop", { "public", std::nullopt } },
        { "com.kelvra.zentrova-desktop.Dev", nullptr, { "public", std::nullopt } },
        { ".dev", nullptr, { "dev", std::nullopt } },
        { "bridge", nullptr, { "public", std::nullopt } },
    };
    for (auto const& c : cases) {
        std::optional<std::filesystem::path> exe;
        if (c.exe)
            exe = c.exe;
        EXPECT_EQ(parse_app_slot(c.identifier, exe), c.expected) << c.identifier;
    }
}

TEST(AppIdentity, RuntimeCommitComesFromTheEnvironmentOnlyInDevBuilds)
{
    ::setenv("KELVRA_RUNTIME_GIT_SHA", "  abc123  ", 1);
    EXPECT_EQ(resolve_runtime_git_sha("9ba77777f"), "9ba77777f");
    EXPECT_EQ(resolve_runtime_git_sha("dev"), "abc123");
    ::setenv("KELVRA_RUNTIME_GIT_SHA", "   ", 1);
    EXPECT_EQ(resolve_runtime_git_sha("dev"), "unknown");
    ::unsetenv("KELVRA_RUNTIME_GIT_SHA");
    EXPECT_EQ(resolve_runtime_git_sha("dev"), "unknown");
}

// The cells are process-wide and set once, so one test walks through their whole life.
TEST(AppIdentity, CellsAreSetOnceAndShapeTheDisplayForms)
{
    EXPECT_EQ(app_version(), "unknown");
    EXPECT_EQ(app_version_tag(), "unknown");
    EXPECT_EQ(app_slot_display(), "unknown");
    set_app_version("1.0.663");
    set_app_version("9.9.9");
    EXPECT_EQ(app_version(), "1.0.663");
    // Before the identity is known the tag is the bare version.
    auto const pid = std::to_string(::getpid());
    EXPECT_EQ(runtime_app_identity_json(), R"({"version":"zvd_1.0.663","git_sha":"unknown","flavor":"public","pid":)" + pid + "}");
    set_runtime_git_sha("9ba77777f");
    ::unsetenv("KE_BRIDGE");
    export_bridge_env("com.kelvra.zentrova-desktop.slot-3");
    export_bridge_env("com.kelvra.zentrova-desktop.bridge");
    EXPECT_EQ(app_label(), "slot");
    EXPECT_EQ(app_slot_number(), 3u);
    EXPECT_EQ(app_slot_display(), "slot-3");
    EXPECT_EQ(app_version_tag(), "1.0.663-dev");
    // The second call keeps the first identity but still marks the environment for a bridge identifier.
    ASSERT_NE(std::getenv("KE_BRIDGE"), nullptr);
    EXPECT_STREQ(std::getenv("KE_BRIDGE"), "1");
    EXPECT_EQ(runtime_app_identity_json(),
        R"({"version":"zvd_1.0.663-dev","git_sha":"9ba77777f","flavor":"public","slot":3,"pid":)" + pid + "}");
}

TEST(AppFlavor, IsDeveloperOnlyWhenTheEnvironmentSaysSoExactly)
{
    struct {
        char const* value;
        std::string_view flavor;
    } const cases[] = {
        { nullptr, "public" },
        { "", "public" },
        { "developer", "developer" },
        { "Developer", "public" },
        { "dev", "public" },
        { "developer ", "public" },
        { "public", "public" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(zv::app::flavor_from_env(c.value), c.flavor) << (c.value ? c.value : "(unset)");
}
