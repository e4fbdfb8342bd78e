/*
 * Drives the permission commands through the binder, with JSON bodies going in and reply text
 * coming out, so error wording and the key order of records are both pinned. The fixture creates
 * the project folder and binds the commands before each test.
 */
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
    // Initialised from t, so it must stay declared after it.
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
    // The input may also be an array in field order; a short one is reported by its length, not by
    // a missing field.
    auto two = call("fs_permissions_grant", R"({"input":["a","b"]})");
    EXPECT_FALSE(two.ok);
    EXPECT_EQ(two.payload,
        "invalid args `input` for command `fs_permissions_grant`: invalid length 2, expected struct GrantInput with 3 "
        "elements");
    auto no_kind = call("fs_permissions_grant", R"({"input":{"project_path":"","target_path":"/"}})");
    EXPECT_EQ(no_kind.payload, "invalid args `input` for command `fs_permissions_grant`: missing field `kind`");
    // A null kind is present but still refused. Only the start of the message is compared, so the
    // rest may change freely.
    auto null_kind = call("fs_permissions_grant", R"({"input":{"project_path":"","target_path":"/","kind":null}})");
    EXPECT_FALSE(null_kind.ok);
    EXPECT_TRUE(null_kind.payload.starts_with("invalid args `input`")) << null_kind.payload;
}

TEST_F(FsPermissionCommands, GrantPathsAreAbsoluteWholeAndWithoutANul)
{
    auto key = proj.string();
    auto grant = [&](std::string const& project, std::string const& target) {
        return call("fs_permissions_grant", R"({"input":{"project_path":")" + project + R"(","target_path":")" + target + R"(","kind":"file"}})");
    };
    auto refused = [](std::string const& text) { return "invalid args `input` for command `fs_permissions_grant`: " + text; };
    // The last name alone is 4097 bytes, so the whole path exceeds 4096 however short the
    // temporary folder's path is.
    std::string const long_path = key + "/" + std::string(4097, 'x');
    struct Row {
        std::string project, target, expected;
    } const rows[] = {
        { key + "\\u0000x", key + "/a", refused("input.project_path: path holds a NUL character") },
        { key, key + "/a\\u0000b", refused("input.target_path: path holds a NUL character") },
        { "work/proj", key + "/a", refused("input.project_path: expected an absolute path (starting with /)") },
        { key, "proj/a", refused("input.target_path: expected an absolute path (starting with /)") },
        { key, long_path, refused("input.target_path: expected at most 4096 bytes") },
        { long_path, key + "/a", refused("input.project_path: expected at most 4096 bytes") },
    };
    for (auto const& row : rows) {
        auto answer = grant(row.project, row.target);
        EXPECT_FALSE(answer.ok) << row.expected;
        EXPECT_EQ(answer.payload, row.expected);
    }
    // The closing quote is part of the search, so the project path, which ends in /proj, cannot
    // match by accident.
    EXPECT_EQ(call("fs_permissions_list", R"({"projectPath":")" + key + R"("})").payload.find("/a\""), std::string::npos)
        << "nothing was granted";
    // The twins: the same grants with absolute paths (and no project at all) are kept.
    auto kept = grant(key, key + "/a");
    ASSERT_TRUE(kept.ok) << kept.payload;
    EXPECT_NE(kept.payload.find("\"files\":[\"" + key + "/a\"]"), std::string::npos) << kept.payload;
    // An empty project path is exempt from the rule that paths start with a slash.
    EXPECT_TRUE(grant("", key + "/a").ok);
}

TEST_F(FsPermissionCommands, GrantListRevokeRoundTrip)
{
    auto key = proj.string();
    // The array form carries project path, target path and kind in that order; here the project
    // folder is granted to itself.
    auto granted = call("fs_permissions_grant", R"({"input":[")" + key + R"(",")" + key + R"(","dir"]})");
    ASSERT_TRUE(granted.ok) << granted.payload;
    EXPECT_TRUE(
        granted.payload.starts_with("{\"schema_version\":1,\"project_path\":\"" + key + "\",\"created_at\":\""));
    // The folder must land in dirs, and files must be written out even when empty.
    EXPECT_TRUE(granted.payload.ends_with("\"files\":[],\"dirs\":[\"" + key + "\"]}")) << granted.payload;
    auto verdict
        = call("fs_permissions_evaluate", R"({"projectPath":")" + key + R"(","targetPath":")" + key + R"(/x"})");
    EXPECT_EQ(verdict.payload, "{\"kind\":\"allowed\"}");
    // The same target was allowed a moment ago for the project; without a project its grant does
    // not count.
    auto no_project = call("fs_permissions_evaluate", R"({"projectPath":null,"targetPath":")" + key + R"(/x"})");
    EXPECT_EQ(no_project.payload, "{\"kind\":\"needs_consent\"}");
    auto listed = call("fs_permissions_list", R"({"projectPath":")" + key + R"("})");
    // Full equality covers both times too, so listing must not alter the record.
    EXPECT_EQ(listed.payload, granted.payload);
    // Kinds are compared with case, so "DIR" is refused and the grant is still there for the
    // revoke that follows.
    auto bad_kind = call(
        "fs_permissions_revoke", R"({"projectPath":")" + key + R"(","targetPath":")" + key + R"(","kind":"DIR"})");
    EXPECT_EQ(bad_kind.payload, "kind invalide : DIR");
    auto revoked = call(
        "fs_permissions_revoke", R"({"projectPath":")" + key + R"(","targetPath":")" + key + R"(","kind":"dir"})");
    ASSERT_TRUE(revoked.ok);
    // Both lists stay in the reply after the last grant has gone.
    EXPECT_TRUE(revoked.payload.ends_with("\"files\":[],\"dirs\":[]}"));
}
