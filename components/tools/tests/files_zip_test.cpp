#include "files_temp_dirs.hpp"

#include <tools/files/zip_artifacts.hpp>

#include <cstdlib>
#include <gtest/gtest.h>
#include <zip.h>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::read_whole;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;

namespace {

// Entry names and contents as libzip reads them back, after its own consistency check.
std::vector<std::pair<std::string, std::string>> read_back(fs::path const& archive)
{
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    EXPECT_NE(z, nullptr) << "libzip error " << err;
    std::vector<std::pair<std::string, std::string>> out;
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, i, 0);
        if (st.size)
            zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out.emplace_back(st.name, data);
    }
    zip_close(z);
    return out;
}

} // namespace

class Zip : public ::testing::Test {
protected:
    TempDirs t;
    fs::path p = t.project();
    std::string in(char const* rel) { return (p / rel).string(); }
};

TEST_F(Zip, EmptyFileArchiveIsByteExact)
{
    write_file(p / "vide.txt", "");
    auto size = artifact_zip_create(p.string(), in("out.zip"), { in("vide.txt") });
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, 114u);
    auto bytes = read_whole(p / "out.zip");
    ASSERT_EQ(bytes.size(), 114u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\3\4"));
    EXPECT_EQ(bytes.substr(30, 8), "vide.txt");
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8
            | uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(le32(14), 0u); // CRC of nothing
    EXPECT_EQ(le32(92 + 12), 54u); // central directory size
    EXPECT_EQ(le32(92 + 16), 38u); // and offset
    EXPECT_EQ(read_back(p / "out.zip"), (std::vector<std::pair<std::string, std::string>> { { "vide.txt", "" } }));
}

TEST_F(Zip, SameNamesInTwoFoldersAndReadableByUnzip)
{
    write_file(p / "a" / "x.txt", "first");
    write_file(p / "b" / "x.txt", "second é");
    auto size = artifact_zip_create(p.string(), in("dist/nested/pack.ZIP"), { in("a/x.txt"), in("b/x.txt") });
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(read_back(p / "dist/nested/pack.ZIP"),
        (std::vector<std::pair<std::string, std::string>> { { "a/x.txt", "first" }, { "b/x.txt", "second é" } }));
    auto cmd = "unzip -tqq '" + (p / "dist/nested/pack.ZIP").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);
}

TEST_F(Zip, SameFileTwiceIsPackedTwice)
{
    write_file(p / "x.txt", "abc");
    ASSERT_TRUE(artifact_zip_create(p.string(), in("twice.zip"), { in("x.txt"), in("./x.txt") }));
    auto bytes = read_whole(p / "twice.zip");
    auto end = bytes.size() - 22;
    EXPECT_EQ(uint8_t(bytes[end + 10]), 2); // total entries
    auto cmd = "unzip -tqq '" + (p / "twice.zip").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(Zip, RefusalsInTheirOrder)
{
    write_file(p / "ok.txt", "x");
    write_file(p / ".env", "S=1");
    write_file(t.root() / "outside.txt", "x");
    fs::create_directories(p / "folder");
    fs::create_directory_symlink(t.root(), p / "up");
    struct Case {
        std::string project, target;
        std::vector<std::string> sources;
        std::string error;
    };
    std::vector<Case> cases = {
        { "/no/such", in("a.zip"), {}, "files requis" },
        { "/no/such", in("a.zip"), { in("ok.txt") }, "Projet ouvert introuvable" },
        { p.string(), in("a.zip.txt"), { in("ok.txt") }, "La destination doit finir par .zip" },
        { p.string(), in(".zip"), { in("ok.txt") }, "La destination doit finir par .zip" },
        { p.string(), in("ok.txt/../ok.zip"), { in("ok.txt") }, "Destination ZIP introuvable" },
        { p.string(), (t.root() / "a.zip").string(), { in("ok.txt") }, "Destination ZIP hors du projet ouvert" },
        { p.string(), in("up/a.zip"), { in("ok.txt") }, "Destination ZIP hors du projet ouvert" },
        { p.string(), in(".ssh/a.zip"), { in("ok.txt") }, "Destination ZIP refusée par la deny-list" },
        { p.string(), in("a.zip"), { in("missing.txt") }, "Source introuvable : " + in("missing.txt") },
        { p.string(), in("a.zip"), { in("folder") },
            "Source ZIP est un dossier, donner les fichiers qu'il contient : " + in("folder") },
        { p.string(), in("a.zip"), { in("up/outside.txt") }, "Source hors projet : " + in("up/outside.txt") },
        { p.string(), in("a.zip"), { in(".env") }, "Source ZIP refusée par la deny-list : " + in(".env") },
    };
    for (auto const& c : cases) {
        auto r = artifact_zip_create(c.project, c.target, c.sources);
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error(), c.error) << c.target;
    }
    EXPECT_FALSE(fs::exists(p / "a.zip"));
    EXPECT_FALSE(fs::exists(p / ".ssh"));
}

TEST_F(Zip, NeverOverwritesNorWritesThroughAPlantedLink)
{
    write_file(p / "ok.txt", "x");
    write_file(p / "old.zip", "keep");
    EXPECT_EQ(artifact_zip_create(p.string(), in("old.zip"), { in("ok.txt") }).error(),
        "Archive déjà existante : " + in("old.zip"));
    EXPECT_EQ(read_whole(p / "old.zip"), "keep");
    fs::create_symlink(p / "target.zip", p / "link.zip");
    EXPECT_EQ(artifact_zip_create(p.string(), in("link.zip"), { in("ok.txt") }).error(),
        "Archive déjà existante : " + in("link.zip"));
    EXPECT_FALSE(fs::exists(p / "target.zip"));
}

TEST_F(Zip, ArtifactValidation)
{
    write_file(p / "rapport.html", "x");
    write_file(t.root() / "elsewhere.html", "x");
    fs::create_directories(p / "docs");
    EXPECT_TRUE(artifact_path_validate(p.string(), in("rapport.html")));
    EXPECT_EQ(artifact_path_validate(p.string(), in("docs")).error(), "Artefact non fichier : " + in("docs"));
    EXPECT_EQ(artifact_path_validate(p.string(), in("nope")).error(), "Artefact introuvable : " + in("nope"));
    EXPECT_EQ(artifact_path_validate(p.string(), (t.root() / "elsewhere.html").string()).error(),
        "Artefact refusé hors du projet ouvert");
    EXPECT_EQ(artifact_path_validate("/no/such", in("rapport.html")).error(), "Projet ouvert introuvable");
}

TEST(ZipEntryName, RefusesEscapes)
{
    EXPECT_EQ(zip_entry_name("/p/docs/rapport.html", "/p"), "docs/rapport.html");
    EXPECT_FALSE(zip_entry_name("/p", "/p"));
    EXPECT_FALSE(zip_entry_name("/q/x", "/p"));
}
