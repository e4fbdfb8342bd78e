// The welcome project copied into a folder the user chose, on real temporary folders.
#include <os_ui/welcome_copy.hpp>

#include <zv_test/temp_home.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace zv::os_ui;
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
    }

    zv::test::TempHome temp { "zv-welcome" };
    fs::path const root = temp.root(), home = temp.home();
    fs::path const source = temp.dot() / "welcome-project" / "demo", dest = root / "chosen";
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
        auto answer = welcome_save_copy(c.name, dest.string());
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().message, c.message);
    }
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(WelcomeCopy, AMissingProjectOrAProjectThatIsALinkIsNotFound)
{
    auto missing = welcome_save_copy("demo", dest.string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "projet d'accueil introuvable : " + source.string());

    fs::create_directories(root / "elsewhere");
    fs::create_directories(source.parent_path());
    fs::create_directory_symlink(root / "elsewhere", source);
    EXPECT_FALSE(welcome_save_copy("demo", dest.string()));
}

TEST_F(WelcomeCopy, CopiesNestedFoldersTwiceKeepingExtraFiles)
{
    write(source / "README.md", "v1");
    write(source / "src" / "deep" / "deeper" / "main.py", "print(1)");
    fs::create_directories(source / "empty");
    auto first = welcome_save_copy("demo", dest.string());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, (dest / "demo").string());
    EXPECT_EQ(read(dest / "demo" / "src" / "deep" / "deeper" / "main.py"), "print(1)");
    EXPECT_TRUE(fs::is_directory(dest / "demo" / "empty"));

    write(source / "README.md", "v2");
    write(dest / "demo" / "mine.txt", "kept");
    ASSERT_TRUE(welcome_save_copy("demo", dest.string()));
    EXPECT_EQ(read(dest / "demo" / "README.md"), "v2");
    EXPECT_EQ(read(dest / "demo" / "mine.txt"), "kept");
}

TEST_F(WelcomeCopy, AnEmptyProjectGivesAnEmptyFolder)
{
    fs::create_directories(source);
    auto copied = welcome_save_copy("demo", (dest / "new" / "parent").string());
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
    ASSERT_TRUE(welcome_save_copy("demo", dest.string()));
    EXPECT_TRUE(fs::is_symlink(dest / "demo" / "secret.txt"));
    EXPECT_EQ(fs::read_symlink(dest / "demo" / "secret.txt"), root / "private" / "secret.txt");
    EXPECT_TRUE(fs::is_symlink(dest / "demo" / "private-dir"));
    EXPECT_EQ(read(dest / "demo" / "notes.txt"), "ok");

    // A link already in the destination is replaced, not written through.
    write(root / "victim.txt", "untouched");
    fs::remove(dest / "demo" / "notes.txt");
    fs::create_symlink(root / "victim.txt", dest / "demo" / "notes.txt");
    ASSERT_TRUE(welcome_save_copy("demo", dest.string()));
    EXPECT_EQ(read(root / "victim.txt"), "untouched");
    EXPECT_FALSE(fs::is_symlink(dest / "demo" / "notes.txt"));
    EXPECT_EQ(read(dest / "demo" / "notes.txt"), "ok");
}

TEST_F(WelcomeCopy, AnUnwritableDestinationFailsWithTheSystemText)
{
    write(source / "a.txt", "a");
    write(dest / "demo", "a file where the folder should be");
    auto answer = welcome_save_copy("demo", dest.string());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with("copie échouée : ")) << answer.error().message;
}
