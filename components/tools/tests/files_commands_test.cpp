#include "files_temp_dirs.hpp"

#include <fs_permissions/grant_commands.hpp>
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
             { "{\"project_path\":\"/x\",\"limit\":-1}", "args.limit: invalid value: integer `-1`, expected usize" },
             { "{\"project_path\":\"/x\",\"limit\":2.5}", "args.limit: invalid type: floating point `2.5`, expected usize" },
         }) {
        auto a = call("list_files_glob", "{\"args\":" + c.args + "}");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, "invalid args `args` for command `list_files_glob`: " + c.detail) << c.args;
    }
    auto wrong_bool = call("list_files_glob", "{\"args\":{\"project_path\":\"/x\",\"include_dirs\":\"yes\"}}");
    EXPECT_NE(wrong_bool.payload.find("expected a boolean"), std::string::npos) << wrong_bool.payload;
    auto negative = call("search_files_grep", "{\"args\":{\"project_path\":\"/x\",\"max_file_bytes\":-1}}");
    EXPECT_EQ(negative.payload,
        "invalid args `args` for command `search_files_grep`: args.max_file_bytes: invalid value: integer `-1`, expected u64");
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

TEST_F(FileCommands, PathsHoldingNulAreRefusedBeforeAnythingIsTouched)
{
    zv::fs_permissions::fs_permissions_grant({ proj, proj, "dir" });
    write_file(t.project() / "ok.html", "<p>");
    std::string const p = "\"" + proj + "\"";
    std::string const cut = "\"" + proj + "/a\\u0000b.txt\"";
    std::string const zip_cut = "\"" + proj + "/ok.html\\u0000.zip\"";
    struct Case {
        char const* command;
        std::string body;
        char const* key;
    };
    for (auto const& c : std::vector<Case> {
             { "write_file_scoped", "{\"projectPath\":" + p + ",\"targetPath\":" + cut + ",\"content\":\"x\"}", "targetPath" },
             { "write_file_scoped", "{\"projectPath\":\"" + proj + "\\u0000x\",\"targetPath\":\"" + proj + "/a\",\"content\":\"x\"}", "projectPath" },
             { "read_file_scoped", "{\"projectPath\":" + p + ",\"targetPath\":" + cut + "}", "targetPath" },
             { "read_file_scoped_b64", "{\"projectPath\":" + p + ",\"targetPath\":" + cut + "}", "targetPath" },
             { "read_file_scoped_range_b64", "{\"projectPath\":" + p + ",\"targetPath\":" + cut + ",\"offset\":0,\"length\":1}", "targetPath" },
             { "read_dir_scoped", "{\"projectPath\":" + p + ",\"targetPath\":" + cut + "}", "targetPath" },
             { "exists_scoped", "{\"projectPath\":" + p + ",\"targetPath\":" + cut + "}", "targetPath" },
             { "resolve_probe_exists", "{\"targetPath\":" + cut + "}", "targetPath" },
             { "artifact_path_validate", "{\"projectPath\":" + p + ",\"targetPath\":" + zip_cut + "}", "targetPath" },
             { "artifact_zip_create", "{\"projectPath\":" + p + ",\"targetPath\":" + zip_cut + ",\"sourcePaths\":[\"" + proj + "/ok.html\"]}", "targetPath" },
             { "artifact_zip_create", "{\"projectPath\":" + p + ",\"targetPath\":\"" + proj + "/o.zip\",\"sourcePaths\":[\"" + proj + "/ok.html\"," + cut + "]}", "sourcePaths[1]" },
             { "list_project_files", "{\"projectPath\":\"" + proj + "\\u0000\"}", "projectPath" },
             { "list_files_glob", "{\"args\":{\"project_path\":\"" + proj + "\\u0000\"}}", "args.project_path" },
             { "search_files_grep", "{\"args\":{\"project_path\":" + p + ",\"jail_path\":" + cut + ",\"pattern\":\"p\"}}", "args.jail_path" },
             { "peek_project", "{\"args\":{\"project_path\":\"" + proj + "\\u0000\"}}", "args.project_path" },
             { "pdf_extract_text", "{\"path\":" + cut + "}", "path" },
         }) {
        auto a = call(c.command, c.body);
        EXPECT_FALSE(a.ok) << c.command;
        EXPECT_EQ(a.payload,
            "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: path holds a NUL character")
            << c.body;
    }
    // Nothing was written under the part before the NUL.
    EXPECT_FALSE(fs::exists(t.project() / "a"));
    EXPECT_FALSE(fs::exists(t.project() / "o.zip"));
    EXPECT_FALSE(fs::exists(t.project() / "ok.html.zip"));
    auto plain = call("write_file_scoped", "{\"projectPath\":" + p + ",\"targetPath\":\"" + proj + "/a\",\"content\":\"x\"}");
    EXPECT_TRUE(plain.ok) << plain.payload;
}

TEST_F(FileCommands, CreateNewKeepsAFileAlreadyThere)
{
    zv::fs_permissions::fs_permissions_grant({ proj, proj, "dir" });
    auto body = [&](char const* content) {
        return "{\"projectPath\":\"" + proj + "\",\"targetPath\":\"" + proj + "/b.txt\",\"content\":\"" + content
            + "\",\"createNew\":true}";
    };
    EXPECT_TRUE(call("write_file_scoped", body("first")).ok);
    auto again = call("write_file_scoped", body("second"));
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.payload, "{\"kind\":\"exists\",\"path\":\"" + proj + "/b.txt\"}");
    EXPECT_EQ(zv::tools::testing::read_whole(t.project() / "b.txt"), "first");
}
