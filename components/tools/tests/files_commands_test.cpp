#include "files_temp_dirs.hpp"

#include <tools/files/commands.hpp>

#include <gtest/gtest.h>
#include <shell/testing/test_host.hpp>

namespace fs = std::filesystem;
namespace shell = zv::shell;
using shell::testing::Answer;
using shell::testing::TableBinder;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;

class FileCommands : public ::testing::Test {
protected:
    TempDirs t;
    TableBinder binder;
    std::string proj = t.project().string();
    void SetUp() override { zv::tools::bind_file_commands(binder); }
    Answer call(std::string const& name, std::string body, bool raw = false)
    {
        return shell::testing::call_bound(binder, name, { raw, std::move(body) });
    }
};

TEST_F(FileCommands, KindsOfTheTable)
{
    EXPECT_EQ(binder.kinds.size(), 15u);
    EXPECT_EQ(binder.kinds.at("artifact_zip_create"), shell::CommandKind::Sync);
    EXPECT_EQ(binder.kinds.at("artifact_path_validate"), shell::CommandKind::Sync);
    EXPECT_EQ(binder.kinds.at("read_file_scoped"), shell::CommandKind::Async);
    EXPECT_EQ(binder.kinds.at("read_file_scoped_range_b64"), shell::CommandKind::Async);
}

TEST_F(FileCommands, ListArgsReadingErrors)
{
    struct Case {
        std::string args;
        std::string detail;
    };
    for (auto const& c : std::vector<Case> {
             { "[]", "invalid length 0, expected struct ListFilesArgs with 5 elements" },
             { "[\"a\",null,null,null,null,null]", "invalid length 6, expected fewer elements in array" },
             { "{}", "missing field `project_path`" },
             { "{\"project_path\":\"/x\",\"limit\":-1}", "invalid value: integer `-1`, expected usize" },
             { "{\"project_path\":\"/x\",\"limit\":2.5}", "invalid type: floating point `2.5`, expected usize" },
         }) {
        auto a = call("list_files_glob", "{\"args\":" + c.args + "}");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, "invalid args `args` for command `list_files_glob`: " + c.detail) << c.args;
    }
    auto wrong_bool = call("list_files_glob", "{\"args\":{\"project_path\":\"/x\",\"include_dirs\":\"yes\"}}");
    EXPECT_NE(wrong_bool.payload.find("expected a boolean"), std::string::npos) << wrong_bool.payload;
    auto negative = call("search_files_grep", "{\"args\":{\"project_path\":\"/x\",\"max_file_bytes\":-1}}");
    EXPECT_EQ(negative.payload,
        "invalid args `args` for command `search_files_grep`: invalid value: integer `-1`, expected u64");
}

TEST_F(FileCommands, ListingAndSearchThroughTheTable)
{
    write_file(t.project() / "a.md", "hello\n");
    auto listed = call("list_files_glob", "{\"args\":[\"" + proj + "\",null,null,null,null]}");
    ASSERT_TRUE(listed.ok) << listed.payload;
    EXPECT_TRUE(listed.payload.starts_with("[{\"path\":\"a.md\",\"mtime\":"));
    auto found = call(
        "search_files_grep", "{\"args\":{\"project_path\":\"" + proj + "\",\"pattern\":\"HELLO\",\"Pattern\":1}}");
    ASSERT_TRUE(found.ok) << found.payload;
    EXPECT_EQ(found.payload,
        "{\"hits\":[{\"path\":\"a.md\",\"line\":1,\"content\":\"hello\\n\"}],\"totalMatches\":1,\"truncated\":false,"
        "\"timedOut\":false}");
    auto mentions = call("list_project_files", "{\"projectPath\":\"" + proj + "\"}");
    EXPECT_EQ(mentions.payload, "[{\"path\":\"a.md\",\"kind\":\"file\",\"basename\":\"a.md\"}]");
    auto peek = call("peek_project", "{\"args\":{\"project_path\":\"" + proj + "\"}}");
    EXPECT_TRUE(peek.ok) << peek.payload;
}

TEST_F(FileCommands, ScopedFailureIsTheErrorObject)
{
    write_file(t.project() / "a.txt", "x");
    auto refused = call("read_file_scoped", "{\"projectPath\":\"" + proj + "\",\"targetPath\":\"" + proj + "/a.txt\"}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "{\"kind\":\"needs_consent\",\"op\":\"read\",\"path\":\"" + proj + "/a.txt\"}");
    auto missing_target = call("read_file_scoped", "{\"projectPath\":null}");
    EXPECT_EQ(missing_target.payload,
        "invalid args `targetPath` for command `read_file_scoped`: command read_file_scoped missing required key "
        "targetPath");
    auto probe = call("resolve_probe_exists", "{\"targetPath\":\"" + proj + "/a.txt\"}");
    EXPECT_EQ(probe.payload, "true");
}

TEST_F(FileCommands, PdfBytesNeedARawBody)
{
    auto json_body = call("pdf_extract_text_bytes", "{\"bytes\":[1,2]}");
    EXPECT_EQ(json_body.payload, "PDFX-002: octets attendus (Uint8Array en corps brut)");
    auto empty = call("pdf_extract_text_bytes", "", true);
    EXPECT_TRUE(
        empty.payload.starts_with("PDFX-002: extraction impossible (PDF chiffré, corrompu ou non supporté) — "));
}

TEST_F(FileCommands, ZipCreateAnswersTheSize)
{
    write_file(t.project() / "vide.txt", "");
    auto made = call("artifact_zip_create",
        "{\"projectPath\":\"" + proj + "\",\"targetPath\":\"" + proj + "/o.zip\",\"sourcePaths\":[\"" + proj
            + "/vide.txt\"]}");
    EXPECT_TRUE(made.ok);
    EXPECT_EQ(made.payload, "114");
    auto validated
        = call("artifact_path_validate", "{\"projectPath\":\"" + proj + "\",\"targetPath\":\"" + proj + "/o.zip\"}");
    EXPECT_EQ(validated.payload, "null");
}
