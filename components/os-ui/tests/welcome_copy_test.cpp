// The welcome project copied into a folder the user chose, on real temporary folders.
#include <os_ui/welcome_copy.hpp>

#include <zv_test/temp_home.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

using namespace zv::os_ui;
using zv::Result;
namespace fs = std::filesystem;

namespace {

std::string read(fs::path const& path)
{
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void write(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class WelcomeCopy : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dest);
        places.chosen = { chosen_now(dest), chosen_now(dest / "new" / "parent") };
    }

    Result<std::string> save(std::string const& name, fs::path const& parent)
    {
        return welcome_save_copy(name, parent.string(), places);
    }

    zv::test::TempHome temp { "zv-welcome" };
    fs::path const root = temp.root(), home = temp.home();
    fs::path const source = temp.dot() / "welcome-project" / "demo", dest = root / "chosen";
    WelcomeCopyPlaces places { {}, root / "data" / "welcome-copies.json" };
};

} // namespace

TEST_F(WelcomeCopy, NamesThatLeaveTheFolderAreRefusedBeforeAnythingIsRead)
{
    struct Case {
        std::string name, message;
    };
    for (auto const& c : std::vector<Case> {
             { "../x", R"(nom de dossier invalide : "../x")" },
             { "a/b", R"(nom de dossier invalide : "a/b")" },
             { "a\\b", R"(nom de dossier invalide : "a\\b")" },
             { "..", R"(nom de dossier invalide : "..")" },
             { "", R"(nom de dossier invalide : "")" },
             { "say\"hi\"..", R"(nom de dossier invalide : "say\"hi\"..")" },
         }) {
        auto answer = save(c.name, dest);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().message, c.message);
    }
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(WelcomeCopy, AMissingProjectOrAProjectThatIsALinkIsNotFound)
{
    auto missing = save("demo", dest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "projet d'accueil introuvable : " + source.string());

    fs::create_directories(root / "elsewhere");
    fs::create_directories(source.parent_path());
    fs::create_directory_symlink(root / "elsewhere", source);
    EXPECT_FALSE(save("demo", dest));
}

TEST_F(WelcomeCopy, CopiesNestedFoldersTwiceKeepingExtraFiles)
{
    write(source / "README.md", "v1");
    write(source / "src" / "deep" / "deeper" / "main.py", "print(1)");
    fs::create_directories(source / "empty");
    auto first = save("demo", dest);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, (dest / "demo").string());
    EXPECT_EQ(read(dest / "demo" / "src" / "deep" / "deeper" / "main.py"), "print(1)");
    EXPECT_TRUE(fs::is_directory(dest / "demo" / "empty"));

    write(source / "README.md", "v2");
    write(dest / "demo" / "mine.txt", "kept");
    ASSERT_TRUE(save("demo", dest));
    EXPECT_EQ(read(dest / "demo" / "README.md"), "v2");
    EXPECT_EQ(read(dest / "demo" / "mine.txt"), "kept");
}

TEST_F(WelcomeCopy, AnEmptyProjectGivesAnEmptyFolder)
{
    fs::create_directories(source);
    auto copied = save("demo", dest / "new" / "parent");
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_TRUE(fs::is_directory(dest / "new" / "parent" / "demo"));
    EXPECT_TRUE(fs::is_empty(dest / "new" / "parent" / "demo"));
}

TEST_F(WelcomeCopy, APlantedLinkIsCopiedAsALinkAndNeverReadThrough)
{
    write(root / "private" / "secret.txt", "do not copy");
    write(source / "notes.txt", "ok");
    fs::create_symlink(root / "private" / "secret.txt", source / "secret.txt");
    fs::create_directory_symlink(root / "private", source / "private-dir");
    ASSERT_TRUE(save("demo", dest));
    EXPECT_TRUE(fs::is_symlink(dest / "demo" / "secret.txt"));
    EXPECT_EQ(fs::read_symlink(dest / "demo" / "secret.txt"), root / "private" / "secret.txt");
    EXPECT_TRUE(fs::is_symlink(dest / "demo" / "private-dir"));
    EXPECT_EQ(read(dest / "demo" / "notes.txt"), "ok");

    // A link already in the destination is replaced, not written through.
    write(root / "victim.txt", "untouched");
    fs::remove(dest / "demo" / "notes.txt");
    fs::create_symlink(root / "victim.txt", dest / "demo" / "notes.txt");
    ASSERT_TRUE(save("demo", dest));
    EXPECT_EQ(read(root / "victim.txt"), "untouched");
    EXPECT_FALSE(fs::is_symlink(dest / "demo" / "notes.txt"));
    EXPECT_EQ(read(dest / "demo" / "notes.txt"), "ok");
}

TEST_F(WelcomeCopy, AnUnwritableDestinationFailsWithTheSystemText)
{
    write(source / "a.txt", "a");
    write(dest / "demo", "a file where the folder should be");
    auto answer = save("demo", dest);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with("copie échouée : ")) << answer.error().message;
}

// What already stands at the copy's name is written into only when an earlier copy made it: a
// link planted there (by a confined command, when the chosen folder is a project) or the user's
// own folder is refused, and nothing outside or of the user's changes.
TEST_F(WelcomeCopy, WhatStandsAtTheCopysNameIsRefusedUnlessACopyMadeIt)
{
    write(source / "README.md", "welcome");
    write(source / "src" / "main.py", "print(1)");
    auto const refusal = "copie échouée : " + (dest / "demo").string() + " existe déjà et n'est pas une copie du projet d'accueil";
    struct Case {
        char const* name;
        std::function<void()> plant;
    };
    auto const outside = root / "outside";
    for (auto const& c : std::vector<Case> {
             { "a link to an outside folder", [&] { fs::create_directory_symlink(outside, dest / "demo"); } },
             { "a link to an outside file", [&] { fs::create_symlink(outside / "README.md", dest / "demo"); } },
             { "the user's own folder", [&] { write(dest / "demo" / "README.md", "mine"); } },
             { "a plain file", [&] { write(dest / "demo", "mine"); } },
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest / "demo");
        fs::remove_all(outside);
        write(outside / "README.md", "mine");
        c.plant();
        auto answer = save("demo", dest);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, refusal);
        EXPECT_EQ(read(outside / "README.md"), "mine");
        EXPECT_FALSE(fs::exists(outside / "src"));
        if (fs::is_directory(fs::symlink_status(dest / "demo"))) {
            EXPECT_EQ(read(dest / "demo" / "README.md"), "mine");
            EXPECT_FALSE(fs::exists(dest / "demo" / "src"));
        }
    }
    // The twin: once the name is free, a fresh copy is made, and copied into again.
    fs::remove_all(dest / "demo");
    ASSERT_TRUE(save("demo", dest));
    EXPECT_EQ(read(dest / "demo" / "README.md"), "welcome");
    EXPECT_TRUE(save("demo", dest));

    // A folder the user made in place of the copy is theirs, even under the same name.
    fs::remove_all(dest / "demo");
    write(dest / "demo" / "README.md", "mine");
    EXPECT_FALSE(save("demo", dest));
    EXPECT_EQ(read(dest / "demo" / "README.md"), "mine");
}

// Inside a copy made earlier, a folder replaced by a link is not entered.
TEST_F(WelcomeCopy, ALinkPlantedInsideAnEarlierCopyIsNotFollowed)
{
    write(source / "src" / "main.py", "print(1)");
    ASSERT_TRUE(save("demo", dest));
    write(root / "outside" / "main.py", "mine");
    fs::remove_all(dest / "demo" / "src");
    fs::create_directory_symlink(root / "outside", dest / "demo" / "src");
    auto answer = save("demo", dest);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with("copie échouée : ")) << answer.error().message;
    EXPECT_EQ(read(root / "outside" / "main.py"), "mine");
}

// The copy goes only where the user chose: the desktop or documents folder, or a folder picked
// in a dialog, never a secret location, and only while that choice still names the same place.
TEST_F(WelcomeCopy, OnlyAFolderTheUserChoseTakesTheCopy)
{
    write(source / "README.md", "welcome");
    fs::create_directories(home / ".ssh");
    fs::create_directories(root / "other");
    places.chosen.push_back(chosen_now(home / ".ssh"));
    struct Case {
        fs::path parent;
        std::string message;
    };
    for (auto const& c : std::vector<Case> {
             { root / "other", "copie échouée : dossier de destination non choisi par l'utilisateur : " + (root / "other").string() },
             { "chosen", "copie échouée : dossier de destination non choisi par l'utilisateur : chosen" },
             { home / ".ssh", "copie échouée : emplacement protégé : " + (home / ".ssh").string() },
         }) {
        auto answer = save("demo", c.parent);
        ASSERT_FALSE(answer) << c.parent;
        EXPECT_EQ(answer.error().message, c.message);
    }
    EXPECT_TRUE(fs::is_empty(root / "other"));
    EXPECT_TRUE(fs::is_empty(home / ".ssh"));
    // The twin: the chosen folder, written with a final slash as a dialog may give it.
    auto copied = welcome_save_copy("demo", dest.string() + "/", places);
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(read(dest / "demo" / "README.md"), "welcome");
}

TEST_F(WelcomeCopy, AChosenFolderSwappedForALinkAfterTheChoiceIsRefused)
{
    write(source / "README.md", "welcome");
    fs::create_directories(dest / "pick");
    fs::create_directories(root / "outside");
    places.chosen.push_back(chosen_now(dest / "pick"));
    fs::remove(dest / "pick");
    fs::create_directory_symlink(root / "outside", dest / "pick");
    auto answer = save("demo", dest / "pick");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "copie échouée : le dossier choisi a changé depuis qu'il a été choisi : " + (dest / "pick").string());
    EXPECT_TRUE(fs::is_empty(root / "outside"));

    // The twin: a folder that already was a link when chosen (a desktop kept on another disk)
    // takes the copy where the link led then.
    places.chosen.push_back(chosen_now(dest / "pick"));
    ASSERT_TRUE(save("demo", dest / "pick"));
    EXPECT_EQ(read(root / "outside" / "demo" / "README.md"), "welcome");
}

TEST(WelcomeCopyPicks, AFolderPickedInADialogIsKeptAsChosen)
{
    zv::test::TempDir dir("zv-welcome-pick");
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    note_picked_folder(dir.path() / "link" / "");
    note_picked_folder("relative/folder");
    auto picked = picked_folders();
    ASSERT_FALSE(picked.empty());
    EXPECT_EQ(picked.back().text, dir.path() / "link");
    EXPECT_EQ(picked.back().real, dir.path() / "real");
}
