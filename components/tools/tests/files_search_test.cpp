#include "files_reference_programs.hpp"
#include "files_temp_dirs.hpp"

#include <tools/files/file_search.hpp>

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::compare_search;
using zv::tools::testing::have;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;

class Search : public ::testing::Test {
protected:
    TempDirs t;
    fs::path p = t.project();
    void SetUp() override { ::unsetenv("KE_SEARCH_TIMEOUT_MS"); }
    void TearDown() override { ::unsetenv("KE_SEARCH_TIMEOUT_MS"); }
    SearchFilesArgs args(std::optional<std::string> pattern = std::nullopt)
    {
        SearchFilesArgs a;
        a.project_path = p.string();
        a.pattern = std::move(pattern);
        return a;
    }
};

namespace {

// Lines of 64 bytes that the piece tests' patterns never match, appended up to `at`, the first
// one shortened to land there exactly.
void pad_with_filler(std::string& text, size_t at)
{
    constexpr std::string_view k_filler = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk\n";
    size_t gap = at - text.size();
    if (gap % k_filler.size())
        text += std::string(gap % k_filler.size() - 1, 'z') + "\n";
    while (text.size() < at)
        text += k_filler;
}

} // namespace

TEST_F(Search, CountsLinesNotMatchesAndCapsHits)
{
    std::string many;
    for (int i = 0; i < 120; ++i)
        many += "foo foo foo\n";
    write_file(p / "a.txt", many);
    auto a = args("foo");
    a.max_results = 500;
    auto r = grep_files(a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->hits.size(), 50u);
    EXPECT_EQ(r->total_matches, 120u);
    EXPECT_TRUE(r->truncated);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->hits[1].line, 2u);
}

// One file as the root: only it is searched, its hits carry its bare name. A root that is
// neither a folder nor a file is refused with the field's name.
TEST_F(Search, OneFileAsTheRootIsSearchedAlone)
{
    write_file(p / "sub" / "one.md", "alpha\nbeta\n");
    write_file(p / "sub" / "two.md", "beta\n");
    auto a = args("beta");
    a.jail_path = p.string();
    a.project_path = (p / "sub" / "one.md").string();
    auto r = grep_files(a);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->hits.size(), 1u);
    EXPECT_EQ(r->hits[0].path, "one.md");
    EXPECT_EQ(r->hits[0].line, 2u);
    a.glob = "*.txt";
    EXPECT_EQ(grep_files(a)->total_matches, 0u);

    ASSERT_EQ(::mkfifo((p / "pipe").c_str(), 0600), 0);
    a.project_path = (p / "pipe").string();
    EXPECT_EQ(grep_files(a).error(), "project_path invalide : " + a.project_path);
}

TEST_F(Search, SnippetWindowAndEllipses)
{
    write_file(p / "s.txt", "0123456789é-MATCH-abcdefghij\nnext");
    auto a = args("MATCH");
    a.context_chars = 3;
    auto r = grep_files(a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hits[0].content, "\u20269é-MATCH-ab\u2026");
    a.context_chars = 0;
    EXPECT_EQ(grep_files(a)->hits[0].content, "\u2026MATCH\u2026");
    a.context_chars = 500;
    EXPECT_EQ(grep_files(a)->hits[0].content, "0123456789é-MATCH-abcdefghij\nnext");
}

TEST_F(Search, LineRulesAnchorsAndEmptyMatches)
{
    write_file(p / "l.txt", "a\r\n\nxa\nlast");
    auto anchored = grep_files(args("^a$"));
    ASSERT_TRUE(anchored);
    EXPECT_EQ(anchored->total_matches, 1u);
    auto every = grep_files(args("x*"));
    EXPECT_EQ(every->total_matches, 4u);
    write_file(p / "empty.txt", "");
    write_file(p / "nl.txt", "\n");
    EXPECT_EQ(grep_files(args("x*"))->total_matches, 5u);
}

TEST_F(Search, CaseFoldingByDefault)
{
    write_file(p / "Doc.TXT", "Hello\n");
    auto a = args("hello");
    a.glob = "*.txt";
    EXPECT_EQ(grep_files(a)->total_matches, 1u);
    a.case_sensitive = true;
    EXPECT_EQ(grep_files(a)->total_matches, 0u);
}

TEST_F(Search, FileNameModeReadsGlobsAsPaths)
{
    write_file(p / "a.md", "");
    write_file(p / "d" / "e" / "b.md", "");
    write_file(p / "src" / "c.ts", "");
    write_file(p / "src" / "deep" / "d.tsx", "");
    struct Case {
        char const* glob;
        uint64_t files;
    };
    for (auto c : { Case { "*.md", 2 }, Case { "src/*.ts", 1 }, Case { "src/*", 1 }, Case { "src/**/*.tsx", 1 },
             Case { "*.{ts,tsx}", 2 }, Case { "{a,b}.md", 2 }, Case { "d/*.md", 0 }, Case { "**/*", 4 } }) {
        auto a = args();
        a.glob = c.glob;
        auto r = grep_files(a);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->total_matches, c.files) << c.glob;
        for (auto const& h : r->hits) {
            EXPECT_EQ(h.line, 0u);
            EXPECT_EQ(h.content, "");
        }
    }
}

TEST_F(Search, SkipSetBinariesAndSecretsAreNotSearched)
{
    write_file(p / "node_modules" / "x.js", "needle");
    write_file(p / "lib" / "build" / "y.js", "needle");
    write_file(p / ".next" / "z.js", "needle");
    write_file(p / "bin.dat", std::string("needle\0\x01", 8));
    write_file(p / ".env.local", "needle");
    write_file(p / "notes" / "server.pem", "needle");
    write_file(p / "keys" / "desktop_api_key", "needle");
    write_file(p / "ok.js", "needle");
    auto r = grep_files(args("needle"));
    ASSERT_TRUE(r);
    // The secrets left unread are counted in a note ahead of the hits, named unless the listing
    // hides the name too; the hidden one is never seen.
    ASSERT_EQ(r->hits.size(), 2u);
    EXPECT_EQ(r->hits[0].path, "\U0001F512 2 fichier(s) sensible(s) non lu(s)");
    EXPECT_EQ(r->hits[0].line, 0u);
    EXPECT_TRUE(r->hits[0].content.ends_with("\n  - notes/server.pem\n  … et 1 autre(s)")) << r->hits[0].content;
    EXPECT_EQ(r->hits[0].content.find("desktop_api_key"), std::string::npos);
    EXPECT_EQ(r->hits[1].path, "ok.js");
    EXPECT_EQ(r->total_matches, 1u);
    EXPECT_FALSE(r->truncated);
    // Inside a skipped folder as the root, its contents are searched.
    auto inside = args("needle");
    inside.project_path = (p / "node_modules").string();
    EXPECT_EQ(grep_files(inside)->total_matches, 1u);
}

TEST_F(Search, OversizeFilesGoToTheNoteFirst)
{
    write_file(p / "big.log", std::string(2000, 'x'));
    write_file(p / "exact.log", std::string(1000, 'x'));
    auto a = args("x");
    a.max_file_bytes = 1000;
    auto r = grep_files(a);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->hits.size(), 2u);
    EXPECT_EQ(r->hits[0].path, "\U0001F4E6 1 fichier(s) ignoré(s) (> 1 KB)");
    EXPECT_EQ(r->hits[0].content,
        "Pour scanner ces fichiers, repasser avec `max_file_bytes` plus élevé (plafond dur 100.0 MB).\n  - big.log (2 "
        "KB)");
    EXPECT_EQ(r->hits[0].line, 0u);
    EXPECT_EQ(r->total_matches, 1u);
    EXPECT_FALSE(r->truncated);
}

TEST_F(Search, Confinement)
{
    write_file(p / "in.txt", "x");
    write_file(t.root() / "heavy" / "h.txt", "x");
    write_file(t.root() / "elsewhere" / "e.txt", "x");
    auto a = args("x");
    a.jail_path = p.string();
    a.heavy_tool_results_path = (t.root() / "heavy").string();
    EXPECT_TRUE(grep_files(a));
    a.project_path = (t.root() / "heavy").string();
    EXPECT_TRUE(grep_files(a));
    a.project_path = (t.root() / "elsewhere").string();
    EXPECT_EQ(
        grep_files(a).error(), "search_files : chemin hors du projet et hors heavy_tool_results : " + a.project_path);
    a.heavy_tool_results_path = (t.root() / "missing").string();
    a.project_path = (t.root() / "heavy").string();
    EXPECT_FALSE(grep_files(a));
    a.jail_path.reset();
    EXPECT_TRUE(grep_files(a));
    a.project_path = (p / "nope").string();
    EXPECT_TRUE(grep_files(a).error().starts_with("project_path invalide : " + a.project_path + " ("));
    a.project_path = p.string();
    a.jail_path = (t.root() / "nojail").string();
    EXPECT_TRUE(grep_files(a).error().starts_with("jail_path invalide : " + *a.jail_path + " ("));
    // A project is a folder, as listing and the peek require; one file of it can still be the
    // searched path.
    a.jail_path = (p / "in.txt").string();
    a.project_path = (p / "in.txt").string();
    EXPECT_EQ(grep_files(a).error(), "jail_path invalide : " + *a.jail_path
            + " (un fichier : le projet est un dossier ; pour chercher dans un seul fichier, le passer en project_path)");
    a.jail_path = p.string();
    ASSERT_TRUE(grep_files(a));
    EXPECT_EQ(grep_files(a)->hits.at(0).path, "in.txt");
}

// Links are never followed, whatever they point at: a linked file would otherwise count twice.
TEST_F(Search, LinksAreNotFollowed)
{
    write_file(t.root() / "outside" / "o.txt", "needle");
    write_file(p / "real.txt", "needle");
    write_file(p / "dir" / "d.txt", "needle");
    fs::create_symlink(t.root() / "outside" / "o.txt", p / "link.txt");
    fs::create_symlink(p / "real.txt", p / "inner.txt");
    fs::create_symlink(p / "dir", p / "dirlink");
    auto a = args("needle");
    a.jail_path = p.string();
    auto r = grep_files(a);
    ASSERT_TRUE(r);
    std::set<std::string> paths;
    for (auto const& h : r->hits)
        paths.insert(h.path);
    EXPECT_EQ(paths, (std::set<std::string> { "real.txt", "dir/d.txt" }));
    EXPECT_EQ(r->total_matches, 2u);
}

// Files in another encoding are searched as rg searches them: the bytes that are not UTF-8 match
// nothing but stand in the snippet as U+FFFD. A NUL byte among the first bytes makes a file
// binary, not searched. Each query's files and lines are rg's on the same files.
TEST_F(Search, OtherEncodingsSearchedBinariesSkipped)
{
    ASSERT_TRUE(have("rg")) << "ripgrep is installed by scripts/bootstrap";
    write_file(p / "latin1.csv",
        "nom;ville\nLéa;Orl\xe9"
        "ans\n");
    write_file(p / "utf8.csv", "\xEF\xBB\xBFnom;ville\n");
    write_file(p / "image.bin", std::string("\x89PNG\0\0ville", 11));
    write_file(p / "cp1252.txt", "caf\xe9 cr\xe8me \x93guillemets\x94\n\x80 100\nfin\n");
    for (auto const* pattern : { "ville|ans$", "^nom", "Orl.ans", "Orl", "caf.", "\\bcr", "^.{3}$", "guillemets.$",
             "100", "\\w+\\s\\w+", "[^a-z ]" })
        compare_search(p, { pattern, "", false });
    auto r = grep_files(args("ville|ans$"));
    ASSERT_TRUE(r) << r.error();
    std::map<std::string, std::vector<std::string>> by_file;
    for (auto const& h : r->hits)
        by_file[h.path].push_back(h.content);
    ASSERT_EQ(by_file.size(), 2u);
    EXPECT_EQ(by_file["latin1.csv"].size(), 2u);
    EXPECT_EQ(by_file["latin1.csv"][1], "nom;ville\nLéa;Orl\uFFFDans\n");
    // The byte order mark is not part of the first line: "^nom" holds there.
    EXPECT_EQ(grep_files(args("^nom"))->total_matches, 2u);
    // An invalid byte is no letter: "Orl.ans" finds nothing, as in rg.
    EXPECT_EQ(grep_files(args("Orl.ans"))->total_matches, 0u);
    EXPECT_EQ(grep_files(args("Orl"))->total_matches, 1u);
}

// A NUL byte stops a file's search at the piece that holds it: hits before that piece stay,
// and a note names the file; a file whose first piece holds a NUL gives nothing and no note.
TEST_F(Search, BinaryFilesKeepTheHitsBeforeTheirFirstNul)
{
    std::string late = "needle one\nfiller\nneedle two\n";
    while (late.size() < 2'000'000)
        late += std::string(63, 'f') + "\n";
    late += "needle on the NUL's line" + std::string(1, '\0') + "\nneedle after\n";
    write_file(p / "late.log", late);
    write_file(p / "early.bin", std::string("ab\0needle\n", 10));
    write_file(p / "soon.txt", std::string("needle\n\0", 8));
    auto r = grep_files(args("needle"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->hits.size(), 3u);
    EXPECT_EQ(r->hits[0].path, "\U0001F4E6 1 fichier(s) binaire(s) : recherche arrêtée au premier octet NUL");
    EXPECT_EQ(r->hits[0].line, 0u);
    EXPECT_EQ(r->hits[0].content,
        "Seules les lignes lues avant cet octet ont été cherchées ; la suite de ces fichiers ne l'a pas été.\n"
        "  - late.log (octet NUL vers 2.0 MB)");
    EXPECT_EQ(r->hits[1].path, "late.log");
    EXPECT_EQ(r->hits[1].line, 1u);
    EXPECT_EQ(r->hits[2].line, 3u);
    EXPECT_EQ(r->total_matches, 2u);
    // Searched alone, the file stops the same way.
    auto alone = args("needle");
    alone.project_path = (p / "late.log").string();
    auto one = grep_files(alone);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->total_matches, 2u);
    EXPECT_EQ(one->hits.size(), 3u);
    alone.project_path = (p / "soon.txt").string();
    EXPECT_EQ(grep_files(alone)->hits.size(), 0u);
    // Without a hit before the NUL, a binary file is not named.
    auto none = grep_files(args("after"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->hits.empty());
    EXPECT_EQ(none->total_matches, 0u);
}

// \b, \w, \d and \s have their Unicode meanings; the ASCII neighbours keep theirs.
TEST_F(Search, UnicodeClassesAndWordBoundaries)
{
    write_file(p / "fr.txt", "l'été dernier\nnaïve\nσίσυφος\nİstanbul\nétés\nabc_1\na-b\n٣٤\nnon\u00A0break\n");
    struct Case {
        char const* pattern;
        uint64_t lines;
    };
    ASSERT_TRUE(have("rg")) << "ripgrep is installed by scripts/bootstrap";
    for (auto c : { Case { "\\bété\\b", 1 }, Case { "^\\w+$", 6 }, Case { "\\bnaïve\\b", 1 }, Case { "ét\\B", 2 },
             Case { "^\\d+$", 1 }, Case { "non\\sbreak", 1 }, Case { "^\\W", 0 }, Case { "\\bb\\b", 1 },
             Case { "\\Bstanbul", 1 }, Case { "[\\w]+-", 1 }, Case { "٣\\D", 0 } }) {
        auto r = grep_files(args(c.pattern));
        ASSERT_TRUE(r) << c.pattern << ": " << r.error();
        EXPECT_EQ(r->total_matches, c.lines) << c.pattern;
        // rg, Unicode-aware by default, finds the same files and lines, with and without case.
        compare_search(p, { c.pattern, "", false });
        compare_search(p, { c.pattern, "", true });
    }
}

TEST_F(Search, BadPatternsNamed)
{
    write_file(p / "a", "x");
    EXPECT_TRUE(grep_files(args("(")).error().starts_with("regex invalide : "));
    EXPECT_TRUE(grep_files(args("(?=x)")).error().starts_with("regex invalide : "));
    auto a = args("x");
    a.glob = "[z-a]";
    EXPECT_TRUE(grep_files(a).error().starts_with("glob invalide : "));
}

TEST_F(Search, TimeBudgetFromEnvironment)
{
    write_file(p / "a.txt", "nothing");
    ::setenv("KE_SEARCH_TIMEOUT_MS", "0", 1);
    EXPECT_EQ(grep_files(args("zzz")).error(),
        "search_files : timeout après 0ms, aucun match trouvé. Affiner la recherche : `glob` plus étroit (ex `*.ts` au "
        "lieu de `**/*`), regex plus simple, ou exclure les fichiers générés.");
    struct Case {
        char const* value;
        uint64_t ms;
    };
    for (auto c : { Case { "abc", 5000 }, Case { "+250", 250 }, Case { "", 5000 }, Case { "-5", 5000 },
             Case { "2s", 5000 }, Case { "99999999999999999999999", 5000 } }) {
        ::setenv("KE_SEARCH_TIMEOUT_MS", c.value, 1);
        EXPECT_EQ(search_timeout_ms(), c.ms) << c.value;
    }
    ::unsetenv("KE_SEARCH_TIMEOUT_MS");
    EXPECT_EQ(search_timeout_ms(), 5000u);
}

TEST_F(Search, ReplyShape)
{
    SearchFilesResult r;
    EXPECT_EQ(
        serialize_search_files_result(r), "{\"hits\":[],\"totalMatches\":0,\"truncated\":false,\"timedOut\":false}");
    EXPECT_EQ(serialize_search_hit({ "a", 3, "x" }), "{\"path\":\"a\",\"line\":3,\"content\":\"x\"}");
    EXPECT_EQ(format_byte_size(999), "999 B");
    EXPECT_EQ(format_byte_size(10'000'000), "10.0 MB");
    EXPECT_EQ(format_byte_size(150'000'000), "150.0 MB");
    EXPECT_EQ(format_byte_size(1'500'000'000), "1.5 GB");
}

TEST_F(Search, LineSkippingKeepsPerLineAnswers)
{
    // No carriage return here, so the multi-line shortcut is taken; the counts must be per line.
    write_file(p / "t.txt", "a\nfoo bar\n\nbar foo\na b\n");
    struct Case {
        char const* pattern;
        uint64_t lines;
    };
    for (auto c : { Case { "^a$", 1 }, Case { "\\s", 3 }, Case { "x*", 5 }, Case { "foo$", 1 }, Case { "^$", 1 },
             Case { "\\Abar", 1 }, Case { "b\\z", 1 } }) {
        auto r = grep_files(args(c.pattern));
        ASSERT_TRUE(r) << c.pattern;
        EXPECT_EQ(r->total_matches, c.lines) << c.pattern;
    }
    auto r = grep_files(args("foo$"));
    EXPECT_EQ(r->hits[0].line, 4u);
    // A line feed in the pattern can never match a line: refused, as rg refuses it.
    auto across = grep_files(args("a\\nf"));
    ASSERT_FALSE(across);
    EXPECT_TRUE(across.error().starts_with("regex invalide : un saut de ligne (\\n) ne peut jamais correspondre"))
        << across.error();
}

TEST_F(Search, HitsFollowWalkOrderAcrossBatches)
{
    for (int i = 0; i < 1300; ++i)
        write_file(p / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), "x\n");
    auto by_name = grep_files(args());
    auto by_content = grep_files(args("x"));
    ASSERT_TRUE(by_name && by_content);
    EXPECT_EQ(by_content->total_matches, 1300u);
    ASSERT_EQ(by_content->hits.size(), 50u);
    for (size_t i = 0; i < 50; ++i)
        EXPECT_EQ(by_content->hits[i].path, by_name->hits[i].path) << i;
}

TEST_F(Search, SnippetIsCutFromTheWholeFileText)
{
    // The window runs over line breaks, counts characters (not bytes) and keeps whole characters.
    struct Case {
        char const* text;
        uint64_t context;
        uint64_t line;
        char const* snippet;
    };
    for (auto c : {
             Case { "abc MATCH\nsecond", 3, 1, "\u2026bc MATCH\nse\u2026" },
             Case { "first\nMATCH tail", 3, 2, "\u2026st\nMATCH ta\u2026" },
             Case { "one\r\nMATCH\r\nthree", 3, 2, "\u2026e\r\nMATCH\r\nt\u2026" },
             Case { "a\u00e9\u20acMATCH\U0001D11Ebc", 2, 1, "\u2026\u00e9\u20acMATCH\U0001D11Eb\u2026" },
             Case { "\u00e9MATCH\u00e9", 1, 1, "\u00e9MATCH\u00e9" },
             Case { "MATCH at the start", 2, 1, "MATCH a\u2026" },
             Case { "ends with MATCH", 2, 1, "\u2026h MATCH" },
         }) {
        write_file(p / "s.txt", c.text);
        auto a = args("MATCH");
        a.case_sensitive = true;
        a.context_chars = c.context;
        auto r = grep_files(a);
        ASSERT_TRUE(r) << c.text;
        ASSERT_EQ(r->hits.size(), 1u) << c.text;
        EXPECT_EQ(r->hits[0].line, c.line) << c.text;
        EXPECT_EQ(r->hits[0].content, c.snippet) << c.text;
    }
}

TEST_F(Search, ManyHitsInOneLargeFileEachGetTheirWindow)
{
    // Hits far into a large file, with multi-byte text before them, are cut as near the start.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += i % 40 == 39 ? "\u00e9\u00e9 hit" + std::to_string(i) + " \u20ac\u20ac\n" : "filler \u00e9 text line\n";
    write_file(p / "big.txt", text);
    auto a = args("hit[0-9]+");
    a.context_chars = 3;
    auto r = grep_files(a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total_matches, 50u);
    ASSERT_EQ(r->hits.size(), 50u);
    EXPECT_EQ(r->hits[0].line, 40u);
    EXPECT_EQ(r->hits[0].content, "\u2026\u00e9\u00e9 hit39 \u20ac\u20ac\u2026");
    EXPECT_EQ(r->hits[49].line, 2000u);
    EXPECT_EQ(r->hits[49].content, "\u2026\u00e9\u00e9 hit1999 \u20ac\u20ac\u2026");
}

// The deny-list's verdict is the one it gives on each file's whole path, though search asks it
// once per folder: secret folders at any depth and in any letter case, secret names, and a
// secret folder of two names whose last one is the file's folder. Their neighbours are searched.
TEST_F(Search, SecretsJudgedAsOnTheWholePath)
{
    for (auto const* secret : { "keychains/login.txt", "deep/KeyChains/x.txt", "config/credentials", "id_ed25519" })
        write_file(p / secret, "needle\n");
    for (auto const* ordinary : { "keychains.txt", "notkeychains/x.txt", "config/credentials.txt", "id_ed25519.pub" })
        write_file(p / ordinary, "needle\n");
    auto r = grep_files(args("needle"));
    ASSERT_TRUE(r) << r.error();
    std::set<std::string> found;
    std::string note;
    for (auto const& h : r->hits)
        if (h.line != 0)
            found.insert(h.path);
        else
            note = h.content;
    EXPECT_EQ(found,
        (std::set<std::string> { "keychains.txt", "notkeychains/x.txt", "config/credentials.txt", "id_ed25519.pub" }));
    for (auto const* secret : { "keychains/login.txt", "deep/KeyChains/x.txt", "config/credentials", "id_ed25519" })
        EXPECT_NE(note.find(std::string("\n  - ") + secret), std::string::npos) << secret;

    auto config = t.home() / ".config";
    write_file(config / "gcloud" / "token.db", "needle\n");
    write_file(config / "other" / "token.db", "needle\n");
    for (auto pattern : { std::optional<std::string>("needle"), std::optional<std::string>() }) {
        auto a = args(pattern);
        a.project_path = config.string();
        auto listed = grep_files(a);
        ASSERT_TRUE(listed) << listed.error();
        std::set<std::string> seen;
        for (auto const& h : listed->hits)
            if (h.line != 0 || !pattern)
                seen.insert(h.path);
        EXPECT_EQ(seen, (std::set<std::string> { "other/token.db" })) << pattern.value_or("(file names)");
    }
}

// A file is read in pieces of 256 KiB. Wherever a piece ends (inside a match, inside a line
// longer than a piece, between a carriage return and its newline, inside a character, just
// before a hit that needs the text of the piece before), the lines and counts are rg's and each
// snippet is the one the same text gives in a file that fits in one piece.
TEST_F(Search, PieceEndsChangeNoAnswer)
{
    ASSERT_TRUE(have("rg")) << "ripgrep is installed by scripts/bootstrap";
    constexpr size_t k_piece = 256 * 1024;
    std::string many_hits;
    for (int i = 0; i < 120; ++i)
        many_hits += "MATCH " + std::to_string(i) + "\n";
    struct Case {
        char const* what;
        std::string text; // placed so that text[cut] is the first byte of a piece
        size_t cut;
        size_t piece; // which piece's start, from 1
    };
    std::vector<Case> const cases {
        { "match across the piece end", "abc MATCH def\nmore text\n", 6, 1 },
        { "line starting a piece", "MATCH first\nnext line\n", 0, 1 },
        { "hit on the last line of a piece", "the MATCH\nnext line\nend", 10, 1 },
        { "line longer than a piece", "MATCH " + std::string(300'000, 'a') + " MATCH\nafter MATCH\n", 100, 1 },
        { "carriage return ending a piece", "MATCH crlf\r\nMATCH two\r\nend\r\n", 11, 1 },
        { "character cut by the piece end", "caf\u00e9MATCH\u00e9\nfin\n", 4, 1 },
        { "continuation bytes across the piece end", "x" + std::string(6000, '\x80') + "MATCH\ny\n", 3000, 1 },
        { "context reaching past the text kept", "x" + std::string(6000, '\x80') + "\nMATCH\nmore text after it\n",
            6002, 1 },
        { "last line without a newline", "one\nMATCH end", 6, 1 },
        { "hits over the piece end past the limit", many_hits, many_hits.size() / 2, 1 },
        { "a later piece", "abc MATCH def\n", 7, 3 },
    };
    auto lines_in = [](std::string const& s) { return static_cast<uint64_t>(std::count(s.begin(), s.end(), '\n')); };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string prefix;
        pad_with_filler(prefix, c.piece * k_piece - c.cut);
        std::string small_prefix = prefix.substr(prefix.size() - 1024);
        uint64_t line_shift = lines_in(prefix) - lines_in(small_prefix);

        TempDirs dirs;
        auto big = dirs.project() / "big";
        auto small = dirs.project() / "small";
        write_file(big / "f.txt", prefix + c.text);
        write_file(small / "f.txt", small_prefix + c.text);
        // None of them matches the filler (nor a line's carriage return, which rg keeps in the line).
        for (auto const* pattern :
            { "MATCH", "match", "H\\s\\w", "^MATCH", "^[A-Z]\\w", "^[MOQSUWY]\\w", "[A-Z0-9]$", "[^a-z\\r\\n]" }) {
            SCOPED_TRACE(pattern);
            compare_search(big, { pattern, "", std::string_view(pattern) != "match" });
            for (uint64_t context : { 3, 100 }) {
                auto a = args(pattern);
                a.case_sensitive = std::string_view(pattern) != "match";
                a.context_chars = context;
                a.project_path = big.string();
                auto in_big = grep_files(a);
                a.project_path = small.string();
                auto in_small = grep_files(a);
                ASSERT_TRUE(in_big && in_small);
                ASSERT_EQ(in_big->total_matches, in_small->total_matches);
                auto const& b = in_big->hits;
                auto const& s = in_small->hits;
                ASSERT_EQ(b.size(), s.size());
                for (size_t i = 0; i < b.size(); ++i) {
                    EXPECT_EQ(b[i].line, s[i].line + line_shift) << i;
                    EXPECT_EQ(b[i].content, s[i].content) << i;
                }
            }
        }
    }
}

// A NUL byte in a later piece stops the search where rg stops, at the start of its 64 KiB read
// that holds the NUL, whatever our own pieces: the lines wholly before that read count, the
// line cut by its start does not, and the note names the file; without a NUL every line counts
// and no note is made.
TEST_F(Search, NulInALaterPieceKeepsTheLinesBeforeThatPiece)
{
    constexpr size_t k_piece = 256 * 1024;
    std::string text = "needle first\n";
    pad_with_filler(text, k_piece - 29);
    text += "needle last whole line\n"; // the first piece's last whole line
    text += "needle cut\n"; // runs over the first piece's end
    pad_with_filler(text, k_piece + k_piece / 2);
    text += "needle in the second piece\n";
    pad_with_filler(text, 2 * k_piece + k_piece / 2);
    text += "needle in the third piece\n";
    pad_with_filler(text, 3 * k_piece + k_piece / 2);
    ASSERT_EQ(text.substr(k_piece - 6, 11), "needle cut\n");
    struct Case {
        char const* what;
        std::optional<size_t> nul_at;
        std::vector<uint64_t> lines;
    };
    uint64_t cut_line = 1 + static_cast<uint64_t>(std::count(text.begin(), text.begin() + k_piece - 6, '\n'));
    auto line_of = [&](char const* words) {
        return 1 + static_cast<uint64_t>(std::count(text.begin(), text.begin() + text.find(words), '\n'));
    };
    std::vector<uint64_t> all { 1, cut_line - 1, cut_line, line_of("needle in the second"),
        line_of("needle in the third") };
    for (auto const& c : {
             Case { "first byte of the second piece", k_piece, { all[0], all[1] } },
             Case { "inside the second piece", k_piece + 100, { all[0], all[1] } },
             Case { "last byte of the second piece", 2 * k_piece - 1, { all[0], all[1], all[2], all[3] } },
             Case { "inside the third piece", 2 * k_piece + 10, { all[0], all[1], all[2], all[3] } },
             Case { "inside the last piece", 3 * k_piece + 5, all },
             Case { "no NUL", std::nullopt, all },
         }) {
        SCOPED_TRACE(c.what);
        std::string bytes = text;
        if (c.nul_at)
            bytes[*c.nul_at] = '\0';
        write_file(p / "f.log", bytes);
        auto r = grep_files(args("needle"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->total_matches, c.lines.size());
        std::vector<uint64_t> lines;
        bool noted = false;
        for (auto const& h : r->hits) {
            if (h.line == 0)
                noted
                    = c.nul_at && h.content.ends_with("  - f.log (octet NUL vers " + format_byte_size(*c.nul_at) + ")");
            else
                lines.push_back(h.line);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(noted, c.nul_at.has_value());
    }
}

// Files of many pieces: rg's lines, a byte order mark outside the first line, windows cut at
// the file's two ends, and a file with a NUL byte stopped at the piece that holds it.
TEST_F(Search, LargeFilesKeepTheirEndsMarkAndBinaryStop)
{
    ASSERT_TRUE(have("rg"));
    std::string body;
    pad_with_filler(body, 6'000'000);
    write_file(p / "plain.txt", "needle first\n" + body + "a needle in the middle\n" + body + "needle last");
    write_file(p / "bom.txt", "\xEF\xBB\xBFneedle after the mark\r\n" + body);
    write_file(p / "nul.txt", "needle before\n" + body + std::string("needle\0after\n", 13));
    for (auto const* pattern : { "needle", "^needle", "needle (first|last)$" })
        compare_search(p, { pattern, "", false });
    auto a = args("needle");
    a.context_chars = 5;
    a.max_file_bytes = 100'000'000;
    auto r = grep_files(a);
    ASSERT_TRUE(r) << r.error();
    std::map<std::string, std::vector<std::string>> shown;
    for (auto const& h : r->hits)
        shown[h.path].push_back(h.content);
    EXPECT_EQ(shown["plain.txt"],
        (std::vector<std::string> { "needle firs\u2026", "\u2026jk\na needle in t\u2026", "\u2026hijk\nneedle last" }));
    EXPECT_EQ(shown["bom.txt"], (std::vector<std::string> { "needle afte\u2026" }));
    EXPECT_EQ(shown["nul.txt"], (std::vector<std::string> { "needle befo\u2026" }));
}
