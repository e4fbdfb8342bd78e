#include "files_temp_dirs.hpp"
#include "files/literal_filter.hpp"

#include <tools/files/file_search.hpp>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;

namespace {

std::string shown(std::optional<LiteralRun> const& run)
{
    return run ? std::string(run->text()) + (run->folds() ? " (folded)" : "") : "-";
}

} // namespace

TEST(LiteralFilter, RunsEveryMatchHolds)
{
    struct Case {
        char const* pattern;
        bool case_sensitive;
        char const* whole;
        char const* required;
    };
    for (auto c : {
             Case { "needle", false, "needle (folded)", "needle (folded)" },
             Case { "Needle", true, "Needle", "Needle" },
             // Letters that characters outside ASCII fold onto never sit in the required run.
             Case { "size_t", false, "size_t (folded)", "ize_t (folded)" },
             Case { "size_t", true, "size_t", "size_t" },
             Case { "Kelvin", false, "kelvin (folded)", "elvin (folded)" },
             Case { "sks", false, "sks (folded)", "-" },
             Case { "a\\.b\\*", true, "a.b*", "a.b*" },
             Case { "needle[0-9]+ here", false, "-", "needle (folded)" },
             Case { "uint(8|16)_t", true, "-", "uint" },
             Case { "\\bword\\b", true, "-", "word" },
             Case { "^#\\s*define", true, "-", "define" },
             // Optional and repeated pieces end runs; quantifier bodies are no literals.
             Case { "colou?r", true, "-", "colo" },
             Case { "ab+cd", true, "-", "ab" },
             Case { "ab{2,3}cdx", true, "-", "cdx" },
             Case { "x*", true, "-", "-" },
             Case { "(foo|bar)bazz", true, "-", "bazz" },
             Case { "[a-z]+_t]x", true, "-", "_t" },
             Case { "[]|]ab", true, "-", "ab" },
             // Alternation at the outer level, or escapes of unknown length: nothing certain.
             Case { "foo|bar", true, "-", "-" },
             Case { "[(]foo|bar", true, "-", "-" },
             Case { "\\x41BCD", true, "-", "-" },
             Case { "ab\\p{Greek}xyz", true, "-", "ab" },
             Case { "\\Qa|b\\Ecdef", true, "-", "-" },
             // An inline flag may fold part of a case-sensitive pattern.
             Case { "(?i)abc", true, "-", "abc (folded)" },
             // Characters outside ASCII are left to the engine.
             Case { "été", true, "-", "-" },
             Case { "naïve", false, "-", "na (folded)" },
         }) {
        auto l = search_literals(c.pattern, c.case_sensitive);
        EXPECT_EQ(shown(l.whole), c.whole) << c.pattern;
        EXPECT_EQ(shown(l.required), c.required) << c.pattern;
    }
}

TEST(LiteralFilter, FindsTheRunAtEveryOffsetAndInEitherCase)
{
    // The rare byte ("z") at the text's first and last byte, and the run across the scan's
    // 32-byte steps and in the places it leaves to the byte loop.
    LiteralRun folded("zab", true);
    LiteralRun exact("abz", false);
    for (size_t at = 0; at < 70; ++at) {
        std::string text(at, 'a');
        auto lower = text + "zab" + std::string(70 - at, 'b');
        auto upper = text + "ZaB";
        EXPECT_EQ(folded.find(lower, 0), at);
        EXPECT_EQ(folded.find(upper, 0), at);
        EXPECT_EQ(folded.find(upper, at + 1), std::string_view::npos);
        // A place where the rare bytes sit but the run does not, just before the run.
        EXPECT_EQ(folded.find(text + "zqbzab" + std::string(40, 'b'), 0), at + 3);
        EXPECT_EQ(exact.find(text + "abz", 0), at);
        EXPECT_EQ(exact.find(text + "abZ", 0), std::string_view::npos);
        EXPECT_EQ(exact.find(text + "ab", 0), std::string_view::npos);
    }
    EXPECT_EQ(folded.find("za", 0), std::string_view::npos);
    EXPECT_EQ(folded.find("", 0), std::string_view::npos);
    EXPECT_EQ(folded.find("zab", 4), std::string_view::npos);
}

// The byte scan must give exactly the engine's answer. Wrapping a pattern in a group hides its
// runs from the scan, so each search is run both ways on the same file.
TEST(LiteralFilter, SearchAnswersAsTheEngineAlone)
{
    ::setenv("KE_SEARCH_TIMEOUT_MS", "600000", 1);
    TempDirs t;
    std::string filler(40, 'x');
    struct Case {
        char const* what;
        std::string text;
    };
    std::vector<Case> texts {
        { "cases", "Needle\nNEEDLE here\nneedle needle\nneedl\nnot a needlE\n" },
        { "file is the needle", "needle" },
        { "at the start and end, no final newline", "needle then\nmore\nthe needle" },
        { "near scan steps", filler.substr(0, 13) + "needle\n" + filler + "NEEDLE" + filler.substr(0, 17) + "\n" },
        { "carriage returns", "needle\r\n\r\nx\r\nend needle\r\r\n" },
        { "long s and Kelvin sign", "\xC5\xBFize_t\nSIZE_T\nsize_t\n\xE2\x84\xAAilo kilo\n" },
        { "long s past the first blocks", filler + filler + "size_t\n" + filler + "\xC5\xBFize_t \xE2\x84\xAAilo\n" },
        { "other letters outside ASCII", "\xC3\x89T\xC3\x89 needle \xC3\xA9t\xC3\xA9\nNa\xC3\xAFve naive\n" },
        { "invalid UTF-8", "\xFF" "needle\xC3\n\xE0needle\n\xC3\xA9needle\xFE\n" },
        { "rare byte without the run", "zzz\nz needle z\nZebra\nzebra\n" },
        { "rare byte at the ends", "zebra\nmid jaz\nends with jAZ" },
        { "run only in part", "uint8_t uint32_t\nuint16_t\nint16_t\n" },
    };
    struct Query {
        char const* pattern;
        bool case_sensitive;
    };
    for (auto const& tc : texts) {
        auto folder = t.project() / tc.what;
        write_file(folder / "f.txt", tc.text);
        for (auto q : { Query { "needle", false }, Query { "needle", true }, Query { "NEEDLE", true },
                 Query { "size_t", false }, Query { "kilo", false }, Query { "\xC3\xA9t\xC3\xA9", false },
                 Query { "naive", false }, Query { "zebra", false }, Query { "jaz", false }, Query { "z needle", false },
                 Query { "needle$", false }, Query { "\\bneedle\\b", false }, Query { "uint(8|16)_t", true },
                 Query { "e\\s*n", false } }) {
            SCOPED_TRACE(std::string(tc.what) + " / " + q.pattern);
            SearchFilesArgs a;
            a.project_path = folder.string();
            a.case_sensitive = q.case_sensitive;
            a.context_chars = 5;
            a.pattern = q.pattern;
            auto fast = grep_files(a);
            a.pattern = std::string("(?:") + q.pattern + ")";
            auto engine = grep_files(a);
            ASSERT_TRUE(fast && engine);
            EXPECT_EQ(fast->total_matches, engine->total_matches);
            ASSERT_EQ(fast->hits.size(), engine->hits.size());
            for (size_t i = 0; i < fast->hits.size(); ++i) {
                EXPECT_EQ(fast->hits[i].line, engine->hits[i].line) << i;
                EXPECT_EQ(fast->hits[i].content, engine->hits[i].content) << i;
            }
        }
    }
    ::unsetenv("KE_SEARCH_TIMEOUT_MS");
}

// The byte scans behind line numbers, line starts and the binary stop, against a plain loop, at lengths
// around the vector width and around the 255 rounds after which the line counts are summed.
TEST(LiteralFilter, PieceScansAgreeWithAPlainLoopAtEveryLength)
{
    for (size_t size : { 0, 1, 31, 32, 33, 64, 255 * 32 - 1, 255 * 32, 255 * 32 + 1, 255 * 32 * 3 + 17 }) {
        std::string text(size, 'a');
        for (size_t i = 0; i < size; i += 1 + i % 7)
            text[i] = '\n';
        EXPECT_EQ(count_newlines(text), static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'))) << size;
        // The lines starting with a digit or a byte of 0xC2 and above, found one after the
        // other, against a plain loop.
        std::vector<std::pair<unsigned char, unsigned char>> const starts { { '0', '9' }, { 0xC2, 0xF4 } };
        auto numbered = text;
        for (size_t i = 0; i < size; i += 3)
            if (numbered[i] != '\n')
                numbered[i] = i % 13 == 0 ? '\xC3' : static_cast<char>('0' + i % 10);
        std::vector<size_t> expected;
        for (size_t i = 1; i < size; ++i) {
            auto c = static_cast<unsigned char>(numbered[i]);
            if (numbered[i - 1] == '\n' && ((c >= '0' && c <= '9') || (c >= 0xC2 && c <= 0xF4)))
                expected.push_back(i);
        }
        std::vector<size_t> found;
        for (size_t at = 0; (at = next_line_start(numbered, at, starts)) != std::string_view::npos;)
            found.push_back(at);
        EXPECT_EQ(found, expected) << size;
        auto plain = scan_piece(text);
        EXPECT_EQ(plain.first_nul, std::string_view::npos) << size;
        EXPECT_TRUE(plain.ascii) << size;
        if (size == 0)
            continue;
        for (size_t at : { size_t { 0 }, size / 2, size - 1 }) {
            auto with = text;
            with[size - 1 - at] = '\xC3'; // outside ASCII, before or after the NUL
            with[at] = '\0';
            auto bytes = scan_piece(with);
            EXPECT_EQ(bytes.first_nul, at) << size;
            EXPECT_EQ(bytes.ascii, size - 1 - at >= at) << size << " " << at;
        }
    }
}
