/*
 * Pins the observable rules of the grants store: file naming, the two JSON text forms, which texts
 * are accepted, and how grants are changed and matched. The tests that touch disk create a
 * TempHome first, so the path under the home folder leads into a scratch folder. The others work
 * on records in memory and need no set-up.
 */
#include <zv_test/temp_home.hpp>

#include <core/fs.hpp>
#include <fs_permissions/project_grants.hpp>

#include <core/fs.hpp>

#include <algorithm>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace fs = std::filesystem;
using namespace zv::fs_permissions;
using zv::test::TempHome;
using zv::test::write_text;

TEST(GrantsFile, NamedAfterSha256OfTheExactProjectText)
{
    TempHome t;
    auto empty = grants_file_path("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->filename(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.json");
    EXPECT_EQ(empty->parent_path(), t.home() / ".kelvra" / "fs_permissions");
    // The two paths differ in case and in the trailing slash, so this fails if both are normalised
    // away before hashing.
    EXPECT_NE(grants_file_path("/w/Proj")->filename(), grants_file_path("/w/proj/")->filename());
}

TEST(GrantsFile, NoHomeIsReported)
{
    TempHome t;
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOMEDRIVE");
    // The other two variables are cleared along with HOME so that neither can supply a home folder
    // instead.
    EXPECT_EQ(grants_file_path("x").error().message, "HOME unavailable");
    auto g = new_project_grants("x");
    EXPECT_EQ(save_project_grants(g).error().message, "HOME unavailable");
    // Loading has no error to return: without a home it yields a record with no files, while
    // saving reports the cause.
    EXPECT_TRUE(load_project_grants("x").files.empty());
}

TEST(GrantsFile, PrettyFormIsExact)
{
    // The quote inside the path exercises escaping, and the empty dirs list must stay "[]" on one
    // line even in the indented form.
    ProjectGrants g { 1, "/w/p", "2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z", { "/w/p/a\"b.txt" }, {} };
    EXPECT_EQ(grants_to_file_text(g),
        "{\n  \"schema_version\": 1,\n  \"project_path\": \"/w/p\",\n  \"created_at\": \"2026-01-02T03:04:05Z\",\n"
        "  \"updated_at\": \"2026-01-02T03:04:05Z\",\n  \"files\": [\n    \"/w/p/a\\\"b.txt\"\n  ],\n  \"dirs\": "
        "[]\n}");
    EXPECT_EQ(grants_to_reply_json(g),
        "{\"schema_version\":1,\"project_path\":\"/w/p\",\"created_at\":\"2026-01-02T03:04:05Z\","
        "\"updated_at\":\"2026-01-02T03:04:05Z\",\"files\":[\"/w/p/a\\\"b.txt\"],\"dirs\":[]}");
}

TEST(GrantsFile, ReadingRules)
{
    // The base text has neither files nor dirs, so the success below shows that both may be
    // absent, that an unknown key is ignored and that outer blanks are allowed.
    auto base = std::string("\"schema_version\":3,\"project_path\":\"p\",\"created_at\":\"c\",\"updated_at\":\"u\"");
    auto g = grants_from_file_text("  {" + base + ",\"extra\":true}  ");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->schema_version, 3);
    EXPECT_TRUE(g->files.empty());
    // The record is also accepted as an array, with its values in field order.
    EXPECT_TRUE(grants_from_file_text("[1,\"p\",\"c\",\"u\",[\"f\"],[\"d\"]]"));
    EXPECT_FALSE(grants_from_file_text(
        "{\"schema_version\":1,\"project_path\":\"p\",\"updated_at\":\"u\",\"files\":[],\"dirs\":[]}"));
    EXPECT_FALSE(grants_from_file_text("{" + base + ",\"files\":[1]}"));
    // A repeated key is refused; neither the first nor the last value wins.
    EXPECT_FALSE(grants_from_file_text("{" + base + ",\"files\":[],\"files\":[]}"));
    EXPECT_FALSE(grants_from_file_text("{" + base + "} x"));
    // 256 is one more than eight bits can hold and must be refused, not wrapped to 0.
    EXPECT_FALSE(grants_from_file_text(
        "{\"schema_version\":256,\"project_path\":\"p\",\"created_at\":\"c\",\"updated_at\":\"u\"}"));
    EXPECT_FALSE(grants_from_file_text(
        "{\"schema_version\":1.5,\"project_path\":\"p\",\"created_at\":\"c\",\"updated_at\":\"u\"}"));
}

TEST(GrantsStore, CorruptFileReadsAsFreshRecordAndNextGrantReplacesIt)
{
    TempHome t;
    auto file = *grants_file_path("/w/p");
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    // The default logger is swapped only around the loads, so the buffer holds their lines alone,
    // and is then put back for later tests.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    // One text is JSON cut short, the other is not valid UTF-8.
    for (std::string const damaged : { std::string("{\"schema_version\":1,"), std::string("\xff\xfe") }) {
        write_text(file, damaged);
        auto g = load_project_grants("/w/p");
        EXPECT_EQ(g.project_path, "/w/p");
        // Equal times mark a record that was just created.
        EXPECT_EQ(g.created_at, g.updated_at);
    }
    spdlog::set_default_logger(previous);
    // Each damaged file is kept beside, whole, with one line saying where.
    std::vector<std::string> aside;
    for (auto const& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
            aside.push_back(zv::fs::read_file(entry.path()).value_or(""));
    // Directory iteration has no fixed order, so the contents are sorted before comparing.
    std::sort(aside.begin(), aside.end());
    EXPECT_EQ(aside, (std::vector<std::string> { "{\"schema_version\":1,", "\xff\xfe" }));
    auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("damaged grants file set aside as "), std::string::npos) << lines[0];

    // The twin: a whole file is read and left where it is; the next grant replaces a fresh record.
    auto g = load_project_grants("/w/p");
    grant_file(g, "/w/p/a");
    ASSERT_TRUE(save_project_grants(g));
    EXPECT_EQ(load_project_grants("/w/p"), g);
    EXPECT_TRUE(fs::exists(file));
}

TEST(GrantsStore, GrantTwiceKeepsOneEntryAndTime)
{
    auto g = new_project_grants("p");
    // A marker text shows whether the time was rewritten; two real times within the same second
    // would look equal.
    g.updated_at = "old";
    grant_dir(g, "/a");
    EXPECT_NE(g.updated_at, "old");
    g.updated_at = "old";
    grant_dir(g, "/a");
    EXPECT_EQ(g.dirs.size(), 1u);
    EXPECT_EQ(g.updated_at, "old");
    // Files and dirs are separate lists: revoking a folder's path as a file finds nothing and
    // leaves the time alone.
    EXPECT_FALSE(revoke_file(g, "/a"));
    EXPECT_EQ(g.updated_at, "old");
    EXPECT_TRUE(revoke_dir(g, "/a"));
    EXPECT_TRUE(g.dirs.empty());
}

TEST(GrantsCover, FolderCoversItselfAndBelowButNotLongerSibling)
{
    ProjectGrants g;
    g.dirs = { "/w/Proj" };
    g.files = { "/w/other/one.txt" };
    EXPECT_TRUE(grants_cover(g, "/w/Proj"));
    EXPECT_TRUE(grants_cover(g, "/w/Proj/a/b.txt"));
    // "/w/Proj2/a.txt" begins with "/w/Proj", so a bare prefix test would wrongly match; the next
    // character must be a separator.
    EXPECT_FALSE(grants_cover(g, "/w/Proj2/a.txt"));
    EXPECT_TRUE(grants_cover(g, "/w/other/one.txt"));
    EXPECT_FALSE(grants_cover(g, "/w/other/one.txt.bak"));
    EXPECT_FALSE(grants_cover(g, "/w/other"));
}

TEST(NowUtcIso, CivilDates)
{
    EXPECT_EQ(utc_iso_from_seconds(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utc_iso_from_seconds(-5), "1970-01-01T00:00:00Z");
    // 2000 is a leap year because it divides by 400, which a plain century rule would miss.
    EXPECT_EQ(utc_iso_from_seconds(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(utc_iso_from_seconds(1767225599), "2025-12-31T23:59:59Z");
    // Ten characters of date, "T", eight of time and "Z" make 20.
    EXPECT_EQ(now_utc_iso().size(), 20u);
}
