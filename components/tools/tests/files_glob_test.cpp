#include "files/glob.hpp"

#include <gtest/gtest.h>

using namespace zv::tools;

struct GlobCase {
    char const* pattern;
    char const* text;
    bool matches;
};

class ListingGlob : public ::testing::TestWithParam<GlobCase> { };

TEST_P(ListingGlob, Matches)
{
    auto c = GetParam();
    auto g = Glob::compile(c.pattern, { true, false, false });
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ListingGlob,
    ::testing::Values(GlobCase { "*.md", "docs/guide.md", true }, GlobCase { "*.md", "README.md", true },
        GlobCase { "README.md", "docs/README.md", false }, GlobCase { "src/*.ts", "src/sub/b.ts", true },
        GlobCase { "src/*.ts", "src/a.ts", true }, GlobCase { "**/*", "a", true },
        GlobCase { "**/*.rs", "a/b/c.rs", true }, GlobCase { "src/**", "src/a/b", true },
        GlobCase { "a/**/b", "a/b", true }, GlobCase { "a/**/b", "a/x/y/b", true }, GlobCase { "*.MD", "x.md", true },
        GlobCase { "[a-c]?.txt", "b1.txt", true }, GlobCase { "[!a-c]*", "apple", false },
        GlobCase { "*", ".hidden", true }, GlobCase { "a\\b", "a\\b", true }, GlobCase { "", "a", false }));

TEST(Glob, CaseSensitiveOnRequest)
{
    EXPECT_FALSE(Glob::compile("*.MD", { false, false, false })->matches("x.md"));
    EXPECT_TRUE(Glob::compile("é*", { true, false, false })->matches("éte"));
}

TEST(Glob, LiteralSeparatorForIgnoreFiles)
{
    auto g = Glob::compile("**/*.log", { false, true, true });
    EXPECT_TRUE(g->matches("a/b/x.log"));
    EXPECT_FALSE(Glob::compile("a/*.log", { false, true, true })->matches("a/b/x.log"));
}

TEST(Glob, SyntaxErrorsName)
{
    EXPECT_EQ(Glob::compile("a**", {}).error(),
        "Pattern syntax error near position 1: recursive wildcards must form a single path component");
    EXPECT_EQ(Glob::compile("***", {}).error(),
        "Pattern syntax error near position 2: wildcards are either regular `*` or recursive `**`");
    EXPECT_EQ(Glob::compile("[z-a]", {}).error(), "Pattern syntax error near position 0: invalid range pattern");
    EXPECT_EQ(Glob::compile("x[ab", {}).error(), "Pattern syntax error near position 1: invalid range pattern");
}
