// Content search, listing, the ZIP writer and PDF text beside the programs users compare them
// with (rg, fdfind, unzip, 7z, bsdtar, pdftotext), on real trees and on files made at test time
// by real producers (git, LibreOffice, qpdf). Any disagreement fails unless a rule below names
// it with its reason.
#include "files_reference_programs.hpp"
#include "files_temp_dirs.hpp"

#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>
#include <tools/files/pdf_text.hpp>
#include <tools/files/zip_artifacts.hpp>
#include <zv_test/fodt.hpp>

#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <ranges>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::compare_search;
using zv::tools::testing::have;
using zv::tools::testing::lines_of;
using zv::tools::testing::Query;
using zv::tools::testing::read_whole;
using zv::tools::testing::run;
using zv::tools::testing::shell_quoted;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;
using zv::test::fodt;
using zv::test::fodt_table_rows;

namespace {

std::vector<std::string> words_of(std::string const& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The long time budget lets a loaded machine finish the walk: the comparison is of answers.
class References : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KE_SEARCH_TIMEOUT_MS", "600000", 1); }
    void TearDown() override { ::unsetenv("KE_SEARCH_TIMEOUT_MS"); }
};

std::vector<Query> const k_queries {
    { "size_t", "", false },
    { "Kernel", "", false },
    { "__attribute__", "", true },
    { "\\bu32\\b", "", false },
    { "uint(8|16)_t", "", true },
    { "^#\\s*define\\s+_[A-Z]+_H\\b", "", true },
    { "\\bstruct\\s+\\w+\\s*\\{$", "", false },
    { "\\bUNICODE\\b|wchar_t", "*.{h,hpp}", false },
    { "errno", "bits/*.h", false },
    { "errno", "**/bits/*.h", false },
    { "^$", "**/[a-c]*.h", false },
    { "", "*.{h,hpp}", false },
    { "", "bits/**", false },
    { "[Éé]t[ée]|ß|Straße", "", false },
    { "^\\d+\\.\\d+", "", false },
    { "^[#_A-Z]\\w* ", "", true },
    { "^\\s*\\*\\s+@\\w+", "", false },
    { "ÉCOLE|Université|errno_t|Kelvin", "", false },
    { "^K", "", false },
    { "\\p{Greek}+", "", false },
};

fs::path const k_headers = "/usr/include";

// A copy of a real header folder made a git repository, with rules of each kind in two
// .gitignore files: a folder, a negation, an anchored name, a nested file.
fs::path make_repository(TempDirs const& t)
{
    auto repo = t.root() / "repo";
    fs::create_directories(repo);
    EXPECT_EQ(
        run("cp -r " + shell_quoted((k_headers / "linux").string()) + " " + shell_quoted(repo.string())).status, 0);
    EXPECT_EQ(run("cd " + shell_quoted(repo.string()) + " && git init -q .").status, 0);
    write_file(repo / ".gitignore", "netfilter*/\n*_ioctl.h\n!fs_ioctl.h\n/linux/can/\n");
    write_file(repo / "linux" / "usb" / ".gitignore", "*.h\n!ch9.h\n");
    return repo;
}

} // namespace

// Whatever else /usr/include holds (a file named `target` from xbitmaps, say): the comparison
// applies the search's documented disagreements to rg's side.
TEST_F(References, SearchAgreesWithRipgrepOnTheSystemHeaders)
{
    ASSERT_TRUE(have("rg")) << "ripgrep is installed by scripts/bootstrap";
    ASSERT_TRUE(fs::is_directory(k_headers / "linux")) << "assumes the kernel headers (linux-libc-dev, a build dependency)";
    for (auto const& q : k_queries)
        compare_search(k_headers, q);
}

TEST_F(References, SearchAgreesWithRipgrepInAGitRepositoryWithIgnoreRules)
{
    ASSERT_TRUE(have("rg") && have("git"));
    TempDirs t;
    auto repo = make_repository(t);
    for (auto const& q : k_queries)
        compare_search(repo, q, true);
    // One file named as the root: rg and we search it alone.
    compare_search(repo / "linux" / "usb" / "ch9.h", { "usb", "", false });
}

// One ignore file whose rules of every form (a plain name, a plain path below it, "*" and an
// ending, wildcards elsewhere) override each other in both orders: the last matching rule
// decides whatever its form.
TEST_F(References, SearchAgreesWithRipgrepWhenIgnoreRulesOfEveryFormOverrideEachOther)
{
    ASSERT_TRUE(have("rg") && have("git"));
    TempDirs t;
    auto repo = make_repository(t);
    write_file(repo / ".gitignore",
        "*.h\n!*_*.h\nif_*.h\n!if_link.h\nlinux/if_link.h\n!/linux/if_link.h\n!types.h\n*types.h\n"
        "netfilter*/\n!netfilter/\n!/linux/usb/\nusb\n*.h~\nsound\n!sound/\n");
    write_file(repo / "linux" / "usb" / ".gitignore", "!*.h\nch9.h\n");
    for (auto const& q : { Query { "", "", false }, Query { "define", "", false }, Query { "", "*.h", false } })
        compare_search(repo, q, true);
}

// rg stops searching a file at the read of its 64 KiB line buffer that brings its first NUL
// byte: the hits found before it stay, with a warning naming the file; a file with a NUL among
// its first bytes gives nothing, and no warning. We keep the same lines and name the file in a
// note, wherever the NUL lies in our own larger reads.
TEST_F(References, SearchStopsAtBinaryBytesAsRipgrepDoes)
{
    ASSERT_TRUE(have("rg"));
    TempDirs t;
    auto p = t.project();
    std::string late;
    for (int i = 0; i < 20'000; ++i)
        late += i % 500 == 0 ? "needle " + std::to_string(i) + "\n" : "filler line " + std::to_string(i) + "\n";
    ASSERT_LT(late.size(), 1'000'000u);
    while (late.size() < 5'000'000)
        late += std::string(99, 'x') + "\n";
    late += "needle on the line of the NUL" + std::string(1, '\0') + "\nneedle after the NUL\n";
    write_file(p / "late.log", late);
    write_file(p / "early.bin",
        std::string("\x7f"
                    "EL\0needle\nneedle\n",
            17));
    write_file(p / "soon.txt", std::string("needle\nneedle\n\0needle\n", 22));
    write_file(p / "plain.txt", "needle\nno\nneedle again\n");
    // NULs inside our first read but past rg's first buffers, after short lines, after a first
    // line of one letter (rg's first read is 3 bytes), after a byte order mark.
    auto numbered = [](std::string head, size_t bytes, size_t nul_at) {
        for (int i = 0; head.size() < bytes; ++i)
            head += i % 40 == 0 ? "needle " + std::to_string(i) + "\n" : "filler " + std::to_string(i) + " yyyyyyyy\n";
        if (nul_at < head.size())
            head[nul_at] = '\0';
        return head;
    };
    write_file(p / "mid.log", numbered("", 400'000, 150'000));
    write_file(p / "short.log", numbered("a\n", 200'000, 65'537));
    write_file(p / "bom.log", numbered("\xEF\xBB\xBFneedle\n", 200'000, 131'000));
    for (auto const& q : { Query { "needle", "", false }, Query { "^needle \\d+$", "", true },
             Query { "NUL", "", false }, Query { "", "", false } })
        compare_search(p, q);

    SearchFilesArgs a;
    a.pattern = "needle";
    auto lines_in = [&](char const* name) {
        a.project_path = (p / name).string();
        auto ours = grep_files(a);
        EXPECT_TRUE(ours) << ours.error();
        return ours ? ours->total_matches : 0;
    };
    EXPECT_EQ(lines_in("late.log"), 40u);
    EXPECT_EQ(lines_in("plain.txt"), 2u);
    EXPECT_EQ(lines_in("early.bin"), 0u);
    EXPECT_EQ(lines_in("soon.txt"), 0u);
    EXPECT_GT(lines_in("mid.log"), 0u) << "the lines before a NUL in the first read are searched";

    // rg keeps a line buffer grown by a long line for the next files its thread searches, so
    // the file with one is compared in a tree of its own.
    auto w = t.root() / "wide";
    write_file(w / "wide.log", numbered("needle " + std::string(100'000, 'w') + "\n", 400'000, 230'000));
    compare_search(w, { "needle", "", false });

    // The twin: the same text without its NUL is searched to its end, with no note.
    write_file(p / "mid.log", numbered("", 400'000, std::string::npos));
    compare_search(p, { "needle", "", false });
    a.project_path = (p / "mid.log").string();
    auto plain = grep_files(a);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->total_matches, 472u); // every 40th of its 18,880 lines
    for (auto const& h : plain->hits)
        EXPECT_NE(h.line, 0u) << h.path;
}

// Text in UTF-16 as PowerShell and iconv write it (with its byte order mark, either byte order,
// CRLF lines, an unpaired surrogate), .rgignore files beside .ignore and .gitignore at two
// depths, root-anchored globs and boundaries inside alternations: every query's files and
// lines are rg's on the same tree.
TEST_F(References, SearchReadsWideTextIgnoreFilesAndRootGlobsAsRipgrepDoes)
{
    ASSERT_TRUE(have("rg") && have("git") && have("iconv"));
    TempDirs t;
    auto p = t.project();
    ASSERT_EQ(run("cd " + shell_quoted(p.string()) + " && git init -q .").status, 0);
    std::string text = "Bonjour\r\nhello Wörld\r\nab é\r\ncafé xy\r\nétude\r\n";
    write_file(t.root() / "utf8.txt", text);
    auto src = shell_quoted((t.root() / "utf8.txt").string());
    auto dir = shell_quoted(p.string());
    ASSERT_EQ(run("iconv -f UTF-8 -t UTF-16 " + src + " > " + dir + "/ps.txt").status, 0);
    write_file(p / "le.txt", "\xFF\xFE");
    ASSERT_EQ(run("iconv -f UTF-8 -t UTF-16LE " + src + " >> " + dir + "/le.txt").status, 0);
    write_file(p / "be.txt", "\xFE\xFF");
    ASSERT_EQ(run("iconv -f UTF-8 -t UTF-16BE " + src + " >> " + dir + "/be.txt").status, 0);
    ASSERT_TRUE(read_whole(p / "ps.txt").starts_with("\xFF\xFE")) << "iconv writes its byte order mark";
    write_file(p / "lone.txt", std::string("\xFF\xFEh\0i\0\x00\xD8!\0\n\0h\0i\0\n\0", 18));
    write_file(p / "a.txt", "hello top\nab é\n");
    write_file(p / "sub" / "a.txt", "hello below\n");
    write_file(p / "b.txt", "hello b\n");
    // Lines a byte scan could miss: digits and letters outside ASCII, the Kelvin sign and the
    // long s that fold onto "k" and "s".
    write_file(p / "folds.txt",
        "\u0663.\u0664 arabe\n1.2 ascii\n\u212Aelvin\nkelvin\n\u00E9cole\nUNIVERSIT\u00C9\nunivers\u0131t\u00E9\n"
        "Univer\u017Fit\u00E9\nLE \u00C9COLE\n");
    // The root's .rgignore outranks its .ignore; a parent's .ignore outranks a child's
    // .gitignore; a child's .rgignore outranks them all.
    write_file(p / ".rgignore", "*.skip\n!keep.skip\n");
    write_file(p / ".ignore", "keep.skip\n*.log\n");
    write_file(p / ".gitignore", "*.tmp\n");
    write_file(p / "keep.skip", "hello kept\n");
    write_file(p / "gone.skip", "hello gone\n");
    write_file(p / "n" / ".gitignore", "!*.log\n!*.tmp\n");
    write_file(p / "n" / ".rgignore", "!b.log\n");
    write_file(p / "n" / "a.log", "hello a.log\n");
    write_file(p / "n" / "b.log", "hello b.log\n");
    write_file(p / "n" / "c.tmp", "hello c.tmp\n");
    write_file(p / "n" / "deep" / "d.skip", "hello deep\n");
    for (auto const& q : std::vector<Query> {
             { "hello", "", false },
             { "wörld", "", false },
             { "^Bonjour", "", true },
             { "^h.i$", "", true },
             { "a\\b|ab", "", false },
             { "é\\B|é ", "", false },
             { "\\bé|étu", "", true },
             { "^\\d+\\.\\d+", "", false },
             { "^k", "", false },
             { "ÉCOLE|Université", "", false },
             { "", "", false },
             { "hello", "/a.txt", false },
             { "hello", "/{b.txt,sub/*.txt}", false },
             { "", "/sub/*", false },
         })
        compare_search(p, q);

    // rg reads no UTF-32; the same text in UTF-32 answers as its UTF-8 copy does.
    auto wide = t.root() / "wide";
    auto narrow = t.root() / "narrow";
    fs::create_directories(wide);
    write_file(narrow / "w.txt", text);
    ASSERT_EQ(run("iconv -f UTF-8 -t UTF-32 " + src + " > " + shell_quoted((wide / "w.txt").string())).status, 0);
    for (auto const* pattern : { "hello", "ab|é", "^étude" }) {
        compare_search(narrow, { pattern, "", false });
        SearchFilesArgs a;
        a.project_path = narrow.string();
        a.pattern = pattern;
        auto expected = grep_files(a);
        a.project_path = wide.string();
        auto got = grep_files(a);
        ASSERT_TRUE(expected && got);
        ASSERT_EQ(got->hits.size(), expected->hits.size()) << pattern;
        for (size_t i = 0; i < got->hits.size(); ++i) {
            EXPECT_EQ(got->hits[i].line, expected->hits[i].line) << pattern;
            EXPECT_EQ(got->hits[i].content, expected->hits[i].content) << pattern;
        }
    }
}

// fd lists every link; we leave out a link whose target lies outside the listed folder, so
// that a listing never reaches past it.
TEST_F(References, ListingAgreesWithFd)
{
    ASSERT_TRUE(have("fdfind")) << "fd-find is installed by scripts/bootstrap";
    TempDirs t;
    auto repo = make_repository(t);
    struct Listing {
        fs::path root;
        char const* pattern;
    };
    std::vector<Listing> const cases {
        { k_headers / "x86_64-linux-gnu", "bits/*.h" },
        { k_headers / "x86_64-linux-gnu", "**/[a-c]*.h" },
        { k_headers / "x86_64-linux-gnu", "sys/*.{h,hpp}" },
        { k_headers, "*.{hpp,tcc}" },
        { k_headers, "*png*" },
        { k_headers, "c++/*/bits/?????.h" },
        { repo, "**/*" },
        { repo, "*.h" },
        { repo, "linux/[n-u]*/**" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.root.string() + " " + c.pattern);
        std::string pattern = c.pattern;
        std::string absolute = c.root.string() + "/" + (pattern.find('/') == std::string::npos ? "**/" : "") + pattern;
        auto fd = run("fdfind --full-path --glob -i --type f --type l " + shell_quoted(absolute) + " "
            + shell_quoted(c.root.string()));
        ASSERT_EQ(fd.status, 0);
        auto canonical_root = fs::canonical(c.root);
        std::set<std::string> theirs;
        for (auto const& line : lines_of(fd.out)) {
            fs::path entry(line);
            std::error_code ec;
            if (fs::is_symlink(entry, ec)) {
                auto target = fs::canonical(entry, ec);
                auto rel = target.lexically_relative(canonical_root);
                if (ec || rel.empty() || rel.native().starts_with(".."))
                    continue; // a link that leaves the folder
            }
            theirs.insert(entry.lexically_relative(c.root).string());
        }
        ListFilesArgs a { c.root.string(), c.pattern, 500 };
        auto ours = list_matching_files(a);
        ASSERT_TRUE(ours) << ours.error();
        std::set<std::string> listed;
        for (auto const& e : ours->entries)
            listed.insert(e.path);
        ASSERT_GT(theirs.size(), 0u);
        EXPECT_EQ(ours->truncated, theirs.size() > 500) << c.pattern;
        if (theirs.size() <= 500) {
            EXPECT_EQ(listed, theirs);
        } else {
            // Cut at the limit: what we list is theirs too.
            EXPECT_EQ(listed.size(), 500u);
            for (auto const& p : listed)
                EXPECT_TRUE(theirs.contains(p)) << p;
        }
    }
}

// Our archives as Info-ZIP's unzip, 7-Zip and bsdtar read them: Unix origin, UTF-8 names
// extracted unchanged, the sources' times and permission bits.
TEST_F(References, WrittenZipReadsTheSameInUnzip7zAndBsdtar)
{
    ASSERT_TRUE(have("unzip") && have("7z") && have("bsdtar")) << "unzip, p7zip-full and libarchive-tools";
    TempDirs t;
    auto p = t.project();
    write_file(p / "dossier été" / "ça.txt", "Ça va ?\n");
    write_file(p / "plain.txt", std::string(3000, 'z'));
    ::chmod((p / "plain.txt").c_str(), 0640);
    struct tm when { };
    when.tm_year = 2021 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 4;
    when.tm_hour = 5;
    when.tm_min = 6;
    when.tm_sec = 8;
    when.tm_isdst = -1;
    time_t stamp = ::mktime(&when);
    for (auto const* name : { "dossier été/ça.txt", "plain.txt" }) {
        struct timespec times[2] = { { stamp, 0 }, { stamp, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, (p / name).c_str(), times, 0), 0);
    }
    auto zip = (p / "out.zip").string();
    auto made
        = artifact_zip_create(p.string(), zip, { (p / "dossier été" / "ça.txt").string(), (p / "plain.txt").string() });
    ASSERT_TRUE(made) << made.error();

    auto info = run("unzip -Z -T " + shell_quoted(zip));
    ASSERT_EQ(info.status, 0) << info.out;
    auto rows = lines_of(info.out);
    std::vector<std::string> entries;
    for (auto const& row : rows)
        if (row.starts_with("-"))
            entries.push_back(row);
    ASSERT_EQ(entries.size(), 2u) << info.out;
    EXPECT_TRUE(entries[0].starts_with("-rw")) << entries[0];
    EXPECT_TRUE(entries[1].starts_with("-rw-r-----")) << entries[1];
    for (auto const& e : entries) {
        EXPECT_NE(e.find(" unx "), std::string::npos) << e;
        EXPECT_NE(e.find(" 20210304.050608 "), std::string::npos) << e;
    }
    EXPECT_TRUE(entries[0].ends_with(" dossier été/ça.txt")) << entries[0];

    auto out = t.root() / "unzipped";
    ASSERT_EQ(run("unzip -q " + shell_quoted(zip) + " -d " + shell_quoted(out.string())).status, 0);
    EXPECT_EQ(read_whole(out / "dossier été" / "ça.txt"), "Ça va ?\n");
    EXPECT_EQ(fs::status(out / "plain.txt").permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    auto seven = run("7z l -slt " + shell_quoted(zip));
    ASSERT_EQ(seven.status, 0) << seven.out;
    EXPECT_NE(seven.out.find("Path = dossier été/ça.txt"), std::string::npos) << seven.out;
    EXPECT_NE(seven.out.find("Modified = 2021-03-04 05:06:08"), std::string::npos) << seven.out;
    EXPECT_NE(seven.out.find("Host OS = Unix"), std::string::npos) << seven.out;

    auto tar = run("bsdtar -tvf " + shell_quoted(zip));
    ASSERT_EQ(tar.status, 0) << tar.out;
    auto listed = lines_of(tar.out);
    ASSERT_EQ(listed.size(), 2u) << tar.out;
    EXPECT_TRUE(listed[0].ends_with("Mar  4  2021 dossier été/ça.txt")) << listed[0];
    EXPECT_NE(listed[1].find(" 3000 Mar  4  2021 plain.txt"), std::string::npos) << listed[1];
}

// PDFs made by LibreOffice (and rewritten by qpdf) read as pdftotext reads them: a page of
// running text in two columns in reading order, a page holding a table in its physical layout.
TEST_F(References, PdfTextAgreesWithPdftotext)
{
    ASSERT_TRUE(have("soffice") && have("pdftotext") && have("qpdf"))
        << "libreoffice-writer-nogui, poppler-utils and qpdf";
    TempDirs t;
    std::string paragraphs;
    for (int i = 1; i <= 14; ++i)
        paragraphs += "<text:p>Paragraphe " + std::to_string(i)
            + " du rapport : une phrase assez longue pour remplir plusieurs lignes de la colonne, avec des mots "
              "ordinaires et quelques accents comme été, à côté, déjà.</text:p>\n";
    std::vector<std::vector<std::string>> stock;
    for (auto const* row : { "Article|Quantité|Prix|Total", "Pommes|12|0,50|6,00", "Poires|4|1,25|5,00",
             "Cerises|30|0,20|6,00", "Raisin|2|3,10|6,20" }) {
        auto& cells = stock.emplace_back();
        for (auto const cell : std::views::split(std::string_view(row), '|'))
            cells.emplace_back(std::string_view(cell));
    }
    write_file(t.root() / "doc.fodt",
        fodt("<text:section text:style-name=\"Two\" text:name=\"Columns\">\n" + paragraphs
            + "</text:section>\n<text:p text:style-name=\"Break\">Inventaire</text:p>\n"
              "<table:table table:name=\"Stock\"><table:table-column table:number-columns-repeated=\"4\"/>\n"
            + fodt_table_rows(stock) + "</table:table>\n"));
    auto dir = shell_quoted(t.root().string());
    auto lo = run("cd " + dir + " && soffice --headless --norestore -env:UserInstallation=file://" + t.root().string()
        + "/lo --convert-to pdf doc.fodt >/dev/null 2>&1");
    ASSERT_EQ(lo.status, 0);
    ASSERT_EQ(run("cd " + dir + " && qpdf --object-streams=generate --linearize doc.pdf doc-qpdf.pdf").status, 0);

    for (auto const* name : { "doc.pdf", "doc-qpdf.pdf" }) {
        SCOPED_TRACE(name);
        auto pdf = t.root() / name;
        auto ours = pdf_extract_text(pdf.string());
        ASSERT_TRUE(ours) << ours.error();
        ASSERT_EQ(ours->pages.size(), 2u);
        auto page = [&](int n, char const* mode) {
            return run("pdftotext -q " + std::string(mode) + " -f " + std::to_string(n) + " -l " + std::to_string(n)
                + " " + shell_quoted(pdf.string()) + " -")
                .out;
        };
        EXPECT_EQ(words_of(ours->pages[0]), words_of(page(1, "")));
        EXPECT_EQ(words_of(ours->pages[1]), words_of(page(2, "-layout")));
        // In reading order the paragraphs follow each other, the second column after the first.
        size_t last = 0;
        for (int i = 1; i <= 14; ++i) {
            auto at = ours->pages[0].find("Paragraphe " + std::to_string(i) + " ");
            ASSERT_NE(at, std::string::npos) << i;
            EXPECT_GE(at, last) << i;
            last = at;
        }
        // The table keeps its rows: each row's cells on one line.
        EXPECT_NE(ours->pages[1].find("Poires"), std::string::npos);
        for (auto const& line : lines_of(ours->pages[1]))
            if (line.find("Poires") != std::string::npos) {
                EXPECT_EQ(words_of(line), (std::vector<std::string> { "Poires", "4", "1,25", "5,00" }));
            }
    }
}

// A font that is not embedded and whose characters poppler maps through its own data (a
// predefined Japanese CMap and the collection's Unicode table): the confined reader still opens
// those tables, and reads as pdftotext reads.
TEST_F(References, PdfWithAPredefinedCharacterMapReadsAsPdftotext)
{
    ASSERT_TRUE(have("pdftotext")) << "poppler-utils";
    ASSERT_TRUE(fs::exists("/usr/share/poppler/cMap/Adobe-Japan1/UniJIS-UCS2-H")) << "poppler-data";
    std::vector<std::string> const objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H /DescendantFonts [6 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
        "<< /Length 43 >>\nstream\nBT /F1 24 Tf 72 720 Td <65E5672C8A9E> Tj ET\nendstream",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R >>",
        "<< /Type /FontDescriptor /FontName /HeiseiMin-W3 /Flags 6 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
        "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    auto xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        auto number = std::to_string(o);
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + std::to_string(xref) + "\n%%EOF\n";
    TempDirs t;
    auto file = t.project() / "japonais.pdf";
    write_file(file, pdf);

    auto theirs = run("pdftotext -q " + shell_quoted(file.string()) + " -");
    ASSERT_EQ(theirs.status, 0);
    ASSERT_EQ(words_of(theirs.out), (std::vector<std::string> { "日本語" }));
    for (auto const& ours : { pdf_extract_text(file.string()), pdf_extract_text_bytes(pdf) }) {
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_EQ(words_of(ours->text), words_of(theirs.out));
    }
}

// Pages laid out in columns (three columns of prose, an index and a table of contents in two,
// an index of short entries in five) read as pdftotext reads them, in reading order; a table
// whose cells wrap onto two lines, and one of figures alone, keep their physical layout, as
// `pdftotext -layout` prints it. Every document is LibreOffice's.
TEST_F(References, PdfColumnPagesInReadingOrderAndTablesInTheirLayout)
{
    ASSERT_TRUE(have("soffice") && have("pdftotext"));
    TempDirs t;
    std::vector<std::string> const words { "amont", "aval", "berge", "crue", "delta", "estuaire", "fleuve", "gué",
        "île", "lit", "méandre", "rive", "source", "torrent", "vallée" };
    std::string three;
    for (int i = 1; i <= 24; ++i) {
        three += "<text:p>Section " + std::to_string(i) + " :";
        for (int j = 0; j < 40; ++j)
            three += " " + words[(i + j) % words.size()];
        three += " fin.</text:p>\n";
    }
    std::string index;
    std::string contents;
    for (int n = 0; n < 80; ++n) {
        auto term = words[n % words.size()] + std::to_string(n);
        index += "<text:p>" + term + ", " + std::to_string(3 + 2 * n) + ", " + std::to_string(40 + n) + "</text:p>\n";
        if (n % 4 == 0)
            index += "<text:p text:style-name=\"Sub\">crue de " + term + ", " + std::to_string(10 + n) + "</text:p>\n";
        if (n < 60)
            contents += "<text:p text:style-name=\"Toc\">" + std::to_string(n + 1) + ". Chapitre " + term
                + "<text:tab/>" + std::to_string(7 * (n + 1)) + "</text:p>\n";
    }
    // An index in five columns of short entries, some wrapping onto a line of page numbers.
    std::string five;
    for (int n = 0; n < 300; ++n) {
        auto term = words[n % words.size()] + std::to_string(n);
        five += "<text:p>" + term + ", " + std::to_string(3 + 2 * n)
            + (n % 3 == 0 ? ", " + std::to_string(40 + n) : std::string()) + "</text:p>\n";
        if (n % 5 == 0)
            five += "<text:p text:style-name=\"Sub\">de " + std::to_string(n) + ", " + std::to_string(10 + n)
                + "</text:p>\n";
    }
    std::vector<std::vector<std::string>> figures;
    for (int i = 0; i < 30; ++i)
        figures.push_back({ std::to_string(1000 + i), std::to_string(3 * i), std::to_string(i) + ",50",
            std::to_string(7 * i + 1), std::to_string(2000 + i) });
    std::vector<std::vector<std::string>> catalogue;
    for (int i = 0; i < 30; ++i)
        catalogue.push_back({ "REF-" + std::to_string(1000 + i), "Produit numéro " + std::to_string(i) + " de la gamme",
            std::to_string(3 * i), std::to_string(i) + ",50", std::string("Entrepôt ") + "ABC"[i % 3] });
    write_file(t.root() / "three.fodt",
        fodt("<text:section text:style-name=\"Three\" text:name=\"C\">\n" + three + "</text:section>\n"));
    write_file(t.root() / "index.fodt",
        fodt("<text:p>Index</text:p><text:section text:style-name=\"Two\" text:name=\"I\">\n" + index
            + "</text:section>\n"));
    write_file(t.root() / "contents.fodt",
        fodt("<text:p>Table des matières</text:p><text:section text:style-name=\"Two\" text:name=\"T\">\n" + contents
            + "</text:section>\n"));
    write_file(t.root() / "catalogue.fodt",
        fodt("<text:p>Catalogue</text:p><table:table table:name=\"Cat\"><table:table-column "
             "table:number-columns-repeated=\"5\"/>\n"
            + fodt_table_rows(catalogue) + "</table:table>\n"));
    write_file(t.root() / "five.fodt",
        fodt("<text:p>Index</text:p><text:section text:style-name=\"Five\" text:name=\"F\">\n" + five
            + "</text:section>\n"));
    write_file(t.root() / "figures.fodt",
        fodt("<text:p>Relevés</text:p><table:table table:name=\"Fig\"><table:table-column "
             "table:number-columns-repeated=\"5\"/>\n"
            + fodt_table_rows(figures) + "</table:table>\n"));
    auto dir = shell_quoted(t.root().string());
    ASSERT_EQ(run("cd " + dir + " && soffice --headless --norestore -env:UserInstallation=file://" + t.root().string()
                  + "/lo --convert-to pdf three.fodt index.fodt contents.fodt catalogue.fodt five.fodt figures.fodt "
                    ">/dev/null 2>&1")
                  .status,
        0);

    struct Case {
        char const* file;
        char const* mode; // pdftotext's flags for the page's expected reading
    };
    for (auto const& c : { Case { "three.pdf", "" }, Case { "index.pdf", "" }, Case { "contents.pdf", "" },
             Case { "five.pdf", "" }, Case { "catalogue.pdf", "-layout" }, Case { "figures.pdf", "-layout" } }) {
        SCOPED_TRACE(c.file);
        auto pdf = t.root() / c.file;
        auto ours = pdf_extract_text(pdf.string());
        ASSERT_TRUE(ours) << ours.error();
        // A last page holding a row or two of the table has no columns to speak of.
        size_t pages = std::string(c.mode).empty() ? ours->pages.size() : 1;
        for (size_t n = 1; n <= pages; ++n) {
            SCOPED_TRACE(n);
            auto theirs = run("pdftotext -q " + std::string(c.mode) + " -f " + std::to_string(n) + " -l "
                + std::to_string(n) + " " + shell_quoted(pdf.string()) + " -");
            EXPECT_EQ(words_of(ours->pages[n - 1]), words_of(theirs.out));
        }
    }
    // In reading order each column follows the one before it.
    auto columns = pdf_extract_text((t.root() / "three.pdf").string());
    ASSERT_TRUE(columns);
    size_t last = 0;
    for (int i = 1; i <= 24; ++i) {
        auto at = columns->text.find("Section " + std::to_string(i) + " :");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_GE(at, last) << i;
        last = at;
    }
    // The table keeps each row's cells on one line.
    auto table = pdf_extract_text((t.root() / "catalogue.pdf").string());
    ASSERT_TRUE(table);
    for (auto const& line : lines_of(table->pages[0]))
        if (line.find("REF-1004") != std::string::npos) {
            EXPECT_EQ(words_of(line),
                (std::vector<std::string> { "REF-1004", "Produit", "numéro", "12", "4,50", "Entrepôt", "B" }));
        }
}

// rg's dialect at its edges, on a file made here: class set operations and nested classes,
// verbose mode, \u escapes, properties the engine spells otherwise. Each agrees with rg; what
// cannot be offered is refused with its cause in French, and its neighbour still searches.
TEST_F(References, SearchReadsRipgrepsDialectAtItsEdges)
{
    ASSERT_TRUE(have("rg"));
    TempDirs t;
    auto p = t.project();
    write_file(p / "dialect.txt",
        "alpha\n\u0391\u0392\u0393 \u03b1\u03b2\u03b3\nbcd\naei\nxyz \u00e9\nfoo bar\nAEIOU\n\u00c9t\u00e9 42\n"
        "tab\there\n# not a comment\n7\n");
    // Greek only after a long ASCII start, and a file of ASCII alone: the ASCII skips no line.
    std::string late_greek;
    while (late_greek.size() < 600'000)
        late_greek += "plain ascii line\n";
    write_file(p / "late_greek.txt", late_greek + "\u03b1\u03b2 here\n\u0393\n");
    write_file(p / "ascii.txt", late_greek);
    for (bool case_sensitive : { true, false })
        for (auto const* pattern :
            { "[\\p{Greek}&&\\p{Lu}]", "[a-z--[aeiou]]", "^[a-z--[aeiou]]+$", "[a-z~~[a-c]]", "[[a-c][x-z]]",
                "[\\w--\\d]+ \\d", "[^[a-z]]", "[\\p{L}&&[^\\p{Greek}]]{4}", "(?x) b c d  # the letters",
                "(?x)[ b]c", "(?x: f o o \\ bar )", "(?i-x)AEI", "\\u00e9", "\\u{e9}", "\\U000000C9", "^\\p{ASCII}+$",
                "\\P{ASCII}", "[\\P{ASCII}&&\\p{Ll}]", "\\p{Letter}{5}", "\\p{sc=Greek}", "\\p{Script=Greek}",
                "\\p{greek}", "\\p{Greek}+", "\\p{Greek}{2,}", "\\pL", "\\p{gc=Lu}", "\\p{Uppercase_Letter}", "[a\\n]", "\\x{61}", "[\\W&&\\S]" }) {
            Query q { pattern, "", case_sensitive };
            compare_search(p, q);
        }

    // What rg refuses is refused, and what the engine cannot offer too, each naming its cause.
    struct Refused {
        char const* pattern;
        char const* cause;
    };
    for (auto const& r : std::vector<Refused> {
             { "a\\nb", "un saut de ligne (\\n) ne peut jamais correspondre" },
             { "[\\n]", "un saut de ligne (\\n) ne peut jamais correspondre" },
             { "\\x0A", "un saut de ligne (\\n) ne peut jamais correspondre" },
             { "\\u000a", "un saut de ligne (\\n) ne peut jamais correspondre" },
             { "a\nb", "un saut de ligne (\\n) ne peut jamais correspondre" },
             { "a(?=b)", "le look-around ((?=…), (?!…), (?<=…), (?<!…)) n'est pas offert" },
             { "(a)\\1", "les références arrière (\\1, \\k<nom>) ne sont pas offertes" },
             { "\\p{Alphabetic}", "la propriété Unicode \\p{Alphabetic} n'est pas offerte" },
             { "[a-", "crochet ] manquant" },
             { "(ab", "parenthèses déséquilibrées" },
         }) {
        SCOPED_TRACE(r.pattern);
        SearchFilesArgs a;
        a.project_path = p.string();
        a.pattern = r.pattern;
        auto refused = grep_files(a);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with(std::string("regex invalide : ") + r.cause)) << refused.error();
    }
    for (auto const* rg_refuses : { "a\\nb", "[\\n]", "\\x0A", "a(?=b)", "(a)\\1" })
        EXPECT_EQ(run("rg --no-config -e " + shell_quoted(rg_refuses) + " " + shell_quoted(p.string()) + " 2>/dev/null").status, 2)
            << rg_refuses;
    // In verbose mode a line feed is white space, not a line feed to match.
    compare_search(p, { "(?x)b\n c d", "", false });
}
