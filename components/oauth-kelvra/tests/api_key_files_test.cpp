/*
 * Runs the read, write and clear commands of the two API key files through a bound command table
 * and compares their answers with what lies on disk. A test either calls a command and inspects
 * the file, or plants a file and inspects the answer. Successful payloads are compared as raw JSON
 * text, so a missing key is the word `null` and a present one keeps its quotes.
 */
#include <oauth_kelvra/commands.hpp>

#include <core/fs.hpp>
#include <zv_test/temp_home.hpp>

#include <gtest/gtest.h>
#include <shell/testing/test_host.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace shell = zv::shell;

namespace {

// A file that cannot be read gives the same empty string as an empty one.
std::string slurp(fs::path const& path) { return zv::fs::read_file(path).value_or(""); }

void put(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the next command finds the full
    // text.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// Each test gets its own HOME, so the dot-folder starts absent.
class ApiKeyCommands : public ::testing::Test {
protected:
    zv::test::TempHome temp { "zv-apikey" };
    // Must stay below `temp`: members are built in declaration order, and this one is read from
    // it.
    fs::path const home = temp.home();
    shell::testing::TableBinder binder;

    void SetUp() override { zv::oauth_kelvra::bind_commands(binder); }
    shell::testing::Answer call(std::string const& name, std::string body = "{}")
    {
        return shell::testing::call_bound(binder, name, { false, std::move(body) });
    }
    fs::path dot(std::string const& name) const { return home / ".kelvra" / name; }
};

TEST_F(ApiKeyCommands, WriteStoresTheBareKeyOwnerOnlyAndReadGivesItBack)
{
    // The `\n` sits in a raw string, so it is a JSON escape: the key arrives with spaces and a
    // real newline around it, and none of them may reach the file.
    auto written = call("shared_api_key_write", R"({"key":" zk_live_123 \n"})");
    ASSERT_TRUE(written.ok) << written.payload;
    EXPECT_EQ(written.payload, "null");
    EXPECT_EQ(slurp(dot("desktop_api_key")), "zk_live_123");
    struct stat st {};
    ASSERT_EQ(::stat(dot("desktop_api_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(call("shared_api_key_read").payload, R"("zk_live_123")");
    // The pre-production twin keeps its own file.
    EXPECT_EQ(call("preprod_api_key_read").payload, "null");
    ASSERT_TRUE(call("preprod_api_key_write", R"({"key":"pp"})").ok);
    EXPECT_EQ(slurp(dot("preprod_api_key.txt")), "pp");
    EXPECT_EQ(slurp(dot("desktop_api_key")), "zk_live_123");
}

TEST_F(ApiKeyCommands, ReadTrimsUnicodeSpaceAndTreatsBlankAsNoKey)
{
    struct Case {
        std::string file;
        std::string expected;
    };
    // U+00A0 and U+2003 are trimmed like plain spaces. The byte order mark U+FEFF is not white
    // space, so the last row keeps it.
    Case const cases[] = {
        { "  key\r\n", R"("key")" },
        { "\xC2\xA0key\xE2\x80\x83", R"("key")" },
        { " \t\n", "null" },
        { "", "null" },
        { "\xEF\xBB\xBFkey", "\"\xEF\xBB\xBFkey\"" },
    };
    for (auto const& c : cases) {
        put(dot("desktop_api_key"), c.file);
        auto read = call("shared_api_key_read");
        ASSERT_TRUE(read.ok) << read.payload;
        EXPECT_EQ(read.payload, c.expected) << c.file;
    }
}

TEST_F(ApiKeyCommands, ReadWithoutFileCreatesTheFolderAndAnswersNull)
{
    EXPECT_EQ(call("shared_api_key_read").payload, "null");
    EXPECT_TRUE(fs::is_directory(home / ".kelvra"));
    EXPECT_EQ(call("shared_api_key_clear").payload, "null");
}

TEST_F(ApiKeyCommands, ClearDeletesOnlyItsOwnFile)
{
    put(dot("desktop_api_key"), "a");
    put(dot("preprod_api_key.txt"), "b");
    EXPECT_EQ(call("shared_api_key_clear").payload, "null");
    EXPECT_FALSE(fs::exists(dot("desktop_api_key")));
    EXPECT_EQ(call("preprod_api_key_read").payload, R"("b")");
}

TEST_F(ApiKeyCommands, UnreadableFilesAreRefusedWithTheirPath)
{
    // A folder in the file's place makes the read fail even for root, which removing permissions
    // would not.
    fs::create_directories(dot("desktop_api_key"));
    auto folder = call("shared_api_key_read");
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.payload, "read " + dot("desktop_api_key").string() + ": Is a directory");
    put(dot("preprod_api_key.txt"), "\xFF\xFE");
    auto binary = call("preprod_api_key_read");
    EXPECT_FALSE(binary.ok);
    EXPECT_EQ(binary.payload, "read " + dot("preprod_api_key.txt").string() + ": stream did not contain valid UTF-8");
    auto missing = call("shared_api_key_write", "{}");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.payload,
        "invalid args `key` for command `shared_api_key_write`: command shared_api_key_write missing required key key");
}

TEST_F(ApiKeyCommands, WritingOverAWiderFileLeavesItOwnerOnly)
{
    for (auto const& [command, file] : { std::pair { "shared_api_key_write", "desktop_api_key" },
             std::pair { "preprod_api_key_write", "preprod_api_key.txt" } }) {
        put(dot(file), "old");
        // The mode given when opening a file counts only at its creation, so an existing 0666 file
        // shows whether the write narrows it. `chmod` also ignores the umask.
        ASSERT_EQ(::chmod(dot(file).c_str(), 0666), 0);
        ASSERT_TRUE(call(command, R"({"key":"new"})").ok) << command;
        struct stat st {};
        ASSERT_EQ(::stat(dot(file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        EXPECT_EQ(slurp(dot(file)), "new");
    }
}
