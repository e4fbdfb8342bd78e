#include <zv_test/temp_home.hpp>

#include <fs_permissions/commands.hpp>

#include <gtest/gtest.h>
#include <shell/testing/test_host.hpp>

namespace fs = std::filesystem;
namespace shell = zv::shell;
using shell::testing::Answer;
using shell::testing::TableBinder;
using zv::test::TempHome;

class FsPermissionCommands : public ::testing::Test {
protected:
    TempHome t;
    TableBinder binder;
    fs::path proj = t.root() / "proj";
    void SetUp() override
    {
        fs::create_directories(proj);
        zv::fs_permissions::bind_commands(binder);
    }
    Answer call(std::string const& name, std::string body) { return shell::testing::call_bound(binder, name, { false, std::move(body) }); }
};

TEST_F(FsPermissionCommands, GrantInputReadingErrors)
{
    auto two = call("fs_permissions_grant", R"({"input":["a","b"]})");
    EXPECT_FALSE(two.ok);
    EXPECT_EQ(two.payload,
        "invalid args `input` for command `fs_permissions_grant`: invalid length 2, expected struct GrantInput with 3 "
        "elements");
    auto no_kind = call("fs_permissions_grant", R"({"input":{"project_path":"","target_path":"/"}})");
    EXPECT_EQ(no_kind.payload, "invalid args `input` for command `fs_permissions_grant`: missing field `kind`");
    auto null_kind = call("fs_permissions_grant", R"({"input":{"project_path":"","target_path":"/","kind":null}})");
    EXPECT_FALSE(null_kind.ok);
    EXPECT_TRUE(null_kind.payload.starts_with("invalid args `input`")) << null_kind.payload;
}

TEST_F(FsPermissionCommands, GrantListRevokeRoundTrip)
{
    auto key = proj.string();
    auto granted = call("fs_permissions_grant", R"({"input":[")" + key + R"(",")" + key + R"(","dir"]})");
    ASSERT_TRUE(granted.ok) << granted.payload;
    EXPECT_TRUE(
        granted.payload.starts_with("{\"schema_version\":1,\"project_path\":\"" + key + "\",\"created_at\":\""));
    EXPECT_TRUE(granted.payload.ends_with("\"files\":[],\"dirs\":[\"" + key + "\"]}")) << granted.payload;
    auto verdict
        = call("fs_permissions_evaluate", R"({"projectPath":")" + key + R"(","targetPath":")" + key + R"(/x"})");
    EXPECT_EQ(verdict.payload, "{\"kind\":\"allowed\"}");
    auto no_project = call("fs_permissions_evaluate", R"({"projectPath":null,"targetPath":")" + key + R"(/x"})");
    EXPECT_EQ(no_project.payload, "{\"kind\":\"needs_consent\"}");
    auto listed = call("fs_permissions_list", R"({"projectPath":")" + key + R"("})");
    EXPECT_EQ(listed.payload, granted.payload);
    auto bad_kind = call(
        "fs_permissions_revoke", R"({"projectPath":")" + key + R"(","targetPath":")" + key + R"(","kind":"DIR"})");
    EXPECT_EQ(bad_kind.payload, "kind invalide : DIR");
    auto revoked = call(
        "fs_permissions_revoke", R"({"projectPath":")" + key + R"(","targetPath":")" + key + R"(","kind":"dir"})");
    ASSERT_TRUE(revoked.ok);
    EXPECT_TRUE(revoked.payload.ends_with("\"files\":[],\"dirs\":[]}"));
}
