/*
 * Pins how a path that may not exist yet gets its real form: links in the existing part are
 * resolved, the missing tail is appended, and the result is empty where no form can be given. The
 * prefix comparison is pinned on plain strings.
 */
#include <zv_test/temp_home.hpp>

#include <fs_permissions/canonicalize.hpp>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace zv::fs_permissions;
using zv::test::TempHome;

TEST(CanonicalizeLenient, AppendsMissingTailToExistingAncestor)
{
    TempHome t;
    fs::create_directories(t.root() / "real");
    fs::create_directory_symlink(t.root() / "real", t.root() / "link");
    auto got = canonicalize_lenient(t.root() / "link" / "new" / "file.txt");
    ASSERT_TRUE(got);
    // The expected value uses root() as it stands, so the temporary root must itself be free of
    // links.
    EXPECT_EQ(*got, t.root() / "real" / "new" / "file.txt");
}

TEST(CanonicalizeLenient, ExistingPathResolvesWhole)
{
    TempHome t;
    fs::create_directories(t.root() / "a" / "b");
    EXPECT_EQ(canonicalize_lenient(t.root() / "a" / "." / "b" / ".." / "b"), t.root() / "a" / "b");
}

TEST(CanonicalizeLenient, RefusesParentStepsInMissingTail)
{
    TempHome t;
    // The parent step follows a name that does not exist, so it is refused and not shortened to
    // root/x.
    EXPECT_FALSE(canonicalize_lenient(t.root() / "missing" / ".." / "x"));
    EXPECT_FALSE(canonicalize_lenient(""));
    EXPECT_EQ(canonicalize_lenient("/"), fs::path("/"));
}

TEST(CanonicalizeLenient, NothingBelowAFile)
{
    TempHome t;
    zv::test::write_text(t.root() / "f.txt", "x");
    // A regular file cannot have children, whereas the wholly missing a/b below is accepted.
    EXPECT_FALSE(canonicalize_lenient(t.root() / "f.txt" / "a" / "b"));
    EXPECT_EQ(canonicalize_lenient(t.root() / "a" / "b"), t.root() / "a" / "b");
}

TEST(CanonicalizeLenient, FollowsDanglingLinkToWhereAWriteWouldLand)
{
    TempHome t;
    fs::create_directories(t.root() / "proj");
    fs::create_directories(t.root() / "outside");
    fs::create_symlink(t.root() / "outside" / "planted.txt", t.root() / "proj" / "innocent.txt");
    // The link exists although its target does not. Treated as a missing name, it would appear to
    // lie inside proj.
    EXPECT_EQ(canonicalize_lenient(t.root() / "proj" / "innocent.txt"), t.root() / "outside" / "planted.txt");
    // A plain missing name next to it keeps its place.
    EXPECT_EQ(canonicalize_lenient(t.root() / "proj" / "plain.txt"), t.root() / "proj" / "plain.txt");
}

TEST(CanonicalizeLenient, LinkLoopHasNoForm)
{
    TempHome t;
    fs::create_symlink(t.root() / "b", t.root() / "a");
    fs::create_symlink(t.root() / "a", t.root() / "b");
    EXPECT_FALSE(canonicalize_lenient(t.root() / "a"));
}

TEST(PathStartsWith, ComparesWholeComponents)
{
    EXPECT_TRUE(path_starts_with("/w/Proj", "/w/Proj"));
    EXPECT_TRUE(path_starts_with("/w/Proj/a/b", "/w/Proj/"));
    // As bare text "/w/Proj2/a" does begin with "/w/Proj"; only the component boundary tells them
    // apart.
    EXPECT_FALSE(path_starts_with("/w/Proj2/a", "/w/Proj"));
    EXPECT_FALSE(path_starts_with("/w/proj/a", "/w/Proj"));
}
