/*
 * Exercises grant, evaluate, list and revoke directly against real files under a temporary home.
 * Evaluation lets the deny list win over grants and asks for consent when neither applies. Paths
 * are stored in resolved form, which decides what later calls match. Several tests look at the
 * grants file's existence or modification time to tell a write from a call that changed nothing.
 */
#include <zv_test/temp_home.hpp>

#include <fs_permissions/grant_commands.hpp>

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace zv::fs_permissions;
using zv::test::TempHome;
using zv::test::write_text;
using Kind = FsPermissionVerdict::Kind;

class GrantCommands : public ::testing::Test {
protected:
    TempHome t;
    fs::path proj = t.root() / "work" / "proj";
    // Built from proj, which is built from t, so the three must keep this order of declaration.
    std::string key = proj.string();
    void SetUp() override { fs::create_directories(proj / "src"); }
};

TEST_F(GrantCommands, DeniedInsideSshWhateverTheGrants)
{
    fs::create_directories(t.home() / ".ssh");
    // A file grant matches only the very path it names, so granting the home this way covers
    // nothing below it; the project path checked last still needs consent.
    ASSERT_TRUE(fs_permissions_grant({ key, t.home().string(), "file" }));
    auto v = fs_permissions_evaluate(key, (t.home() / ".ssh" / "known_hosts").string());
    EXPECT_EQ(v.kind, Kind::Denied);
    EXPECT_EQ(serialize_fs_permission_verdict(v),
        "{\"kind\":\"denied\",\"reason\":\"Path classé secret/sensible (deny-list non-bypassable)\"}");
    EXPECT_EQ(serialize_fs_permission_verdict(fs_permissions_evaluate(key, (proj / "a").string())),
        "{\"kind\":\"needs_consent\"}");
}

TEST_F(GrantCommands, ConfigFileDeniedEvenInGrantedFolder)
{
    ASSERT_TRUE(fs_permissions_grant({ key, proj.string(), "dir" }));
    EXPECT_EQ(fs_permissions_evaluate(key, (proj / "src" / "config").string()).kind, Kind::Denied);
    // The plain file shows that the folder grant works, so the denial above comes from the name
    // config.
    EXPECT_EQ(fs_permissions_evaluate(key, (proj / "src" / "main.c").string()).kind, Kind::Allowed);
}

TEST_F(GrantCommands, NoProjectIgnoresEvenTheEmptyProjectsGrants)
{
    ASSERT_TRUE(fs_permissions_grant({ "", proj.string(), "dir" }));
    // No project and an empty project path are different things: the empty one has a record of its
    // own, and nullopt never reaches it.
    EXPECT_EQ(fs_permissions_evaluate(std::nullopt, (proj / "a.txt").string()).kind, Kind::NeedsConsent);
    EXPECT_EQ(fs_permissions_evaluate("", (proj / "a.txt").string()).kind, Kind::Allowed);
}

TEST_F(GrantCommands, MissingFileGrantedUnderCanonicalParentStaysCoveredOnceCreated)
{
    fs::create_directory_symlink(proj, t.root() / "alias");
    auto g = fs_permissions_grant({ key, (t.root() / "alias" / "later.txt").string(), "file" });
    ASSERT_TRUE(g);
    // The alias is resolved although later.txt does not exist yet, so the stored text names the
    // real folder.
    EXPECT_EQ(g->files, std::vector<std::string> { (proj / "later.txt").string() });
    EXPECT_EQ(fs_permissions_evaluate(key, (proj / "later.txt").string()).kind, Kind::Allowed);
    write_text(proj / "later.txt", "x");
    // Once the file exists, the alias path must still resolve to the stored text, because file
    // grants are compared for equality.
    EXPECT_EQ(fs_permissions_evaluate(key, (t.root() / "alias" / "later.txt").string()).kind, Kind::Allowed);
}

TEST_F(GrantCommands, CheckOrderOfGrant)
{
    write_text(proj / "file.txt", "x");
    // The first two calls each break two rules, so the message shows which check comes first:
    // path, then deny list, then kind.
    auto below_file = (proj / "file.txt" / "x").string();
    EXPECT_EQ(fs_permissions_grant({ key, below_file, "Dir" }).error().message,
        "Path inexistant ou inaccessible : " + below_file);
    fs::create_directories(proj / ".ssh");
    EXPECT_EQ(fs_permissions_grant({ key, (proj / ".ssh" / "id").string(), "bogus" }).error().message,
        "Refus : " + (proj / ".ssh" / "id").string()
            + " est en deny-list (secrets/credentials). Aucun consent ne peut le lever.");
    EXPECT_EQ(fs_permissions_grant({ key, proj.string(), "Dir" }).error().message,
        "kind invalide : Dir (attendu 'file' ou 'dir')");
    // Asking for the path may create the folder but not the file, so this proves that no refused
    // grant was saved.
    EXPECT_FALSE(fs::exists(*grants_file_path(key)));
}

TEST_F(GrantCommands, RefusesFolderGrantsAsBroadAsHomeOrRoot)
{
    // These folders are refused for kind "dir" only; the home is accepted as a "file" just below.
    for (auto broad : { fs::path("/"), fs::path("/usr"), t.home() })
        EXPECT_FALSE(fs_permissions_grant({ key, broad.string(), "dir" })) << broad;
    EXPECT_TRUE(fs_permissions_grant({ key, (t.home()).string(), "file" }));
    EXPECT_TRUE(fs_permissions_grant({ key, proj.string(), "dir" }));
}

TEST_F(GrantCommands, GrantTwiceRewritesWithSameTime)
{
    auto first = fs_permissions_grant({ key, proj.string(), "dir" });
    ASSERT_TRUE(first);
    // An old modification time shows the rewrite; removing the file would lose the stored time.
    auto file = *grants_file_path(key);
    // Setting the time back an hour makes a rewrite visible without waiting for the file clock to
    // advance.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(file, old);
    auto second = fs_permissions_grant({ key, proj.string(), "dir" });
    ASSERT_TRUE(second);
    // The repeat adds nothing to the list, so the stored time must stay even though the file is
    // written again.
    EXPECT_EQ(second->updated_at, first->updated_at);
    EXPECT_GT(fs::last_write_time(file), old);
}

TEST_F(GrantCommands, RevokeNeedsTheStoredText)
{
    fs::create_directory_symlink(proj, t.root() / "alias");
    auto g = fs_permissions_grant({ key, (t.root() / "alias").string(), "dir" });
    ASSERT_TRUE(g);
    auto before = fs::last_write_time(*grants_file_path(key));
    // Revoking compares the text as given. The grant was stored as the real folder, so the alias
    // matches nothing, and the call succeeds with the record unchanged and the file unwritten.
    auto same = fs_permissions_revoke(key, (t.root() / "alias").string(), "dir");
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *g);
    EXPECT_EQ(fs::last_write_time(*grants_file_path(key)), before);
    EXPECT_EQ(fs_permissions_revoke(key, proj.string(), "Dir").error().message, "kind invalide : Dir");
    auto after = fs_permissions_revoke(key, proj.string(), "dir");
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->dirs.empty());
    auto listed = fs_permissions_list(key);
    EXPECT_TRUE(listed.dirs.empty());
    // Revoking the last grant keeps the record, and with it the creation time.
    EXPECT_EQ(listed.created_at, g->created_at);
}

TEST_F(GrantCommands, ListOfUnknownProjectWritesNothing)
{
    auto g = fs_permissions_list("/never");
    EXPECT_TRUE(g.files.empty() && g.dirs.empty());
    EXPECT_EQ(g.created_at, g.updated_at);
    // Listing builds the new record in memory only.
    EXPECT_FALSE(fs::exists(*grants_file_path("/never")));
}

// Each grant loads, changes and saves the same file. If those sequences overlapped, a thread could
// save a list without another's entry and the count would fall below eight. The names f0 to f7
// differ, so none is dropped as a duplicate.
TEST_F(GrantCommands, ConcurrentGrantsOnOneProjectAllSurvive)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            (void)fs_permissions_grant({ key, (proj / ("f" + std::to_string(i))).string(), "file" });
        });
    // All threads must finish before the list is read and before the fixture members they use are
    // destroyed.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(fs_permissions_list(key).files.size(), 8u);
}
