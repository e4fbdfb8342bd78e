#include "files/glob.hpp"

#include <gtest/gtest.h>

using namespace zv::tools;

struct GlobCase {
    char const* pattern;
    char const* text;
    bool matches;
};

class PathGlob : public ::testing::TestWithParam<GlobCase> { };

// The glob of listing and search against relative paths, as fd and rg read globs.
TEST_P(PathGlob, Matches)
{
    auto c = GetParam();
    auto g = compile_path_glob(c.pattern, true);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, PathGlob,
    ::testing::Values(GlobCase { "*.md", "docs/guide.md", true }, GlobCase { "*.md", "README.md", true },
        GlobCase { "README.md", "docs/README.md", true }, GlobCase { "src/*.ts", "src/sub/b.ts", false },
        GlobCase { "src/*.ts", "src/a.ts", true }, GlobCase { "src/*.ts", "lib/src/a.ts", false },
        GlobCase { "bits/*.h", "bits/types/x.h", false }, GlobCase { "**/bits/*.h", "x/bits/a.h", true },
        GlobCase { "**/[a-c]*.h", "x/bits/d.h", false }, GlobCase { "**/[a-c]*.h", "x/dir/b.h", true },
        GlobCase { "s?c/a", "s/c/a", false }, GlobCase { "**/*", "a", true }, GlobCase { "**/*.rs", "a/b/c.rs", true },
        GlobCase { "src/**", "src/a/b", true }, GlobCase { "a/**/b", "a/b", true },
        GlobCase { "a/**/b", "a/x/y/b", true }, GlobCase { "*.MD", "x.md", true },
        GlobCase { "[a-c]?.txt", "b1.txt", true }, GlobCase { "[!a-c]*", "apple", false },
        GlobCase { "[^a-c]*", "dog", true }, GlobCase { "*", ".hidden", true }, GlobCase { "", "a", false },
        GlobCase { "*.{ts,tsx}", "a/b.tsx", true }, GlobCase { "*.{ts,tsx}", "b.js", false },
        GlobCase { "{src,lib}/*.{h,hpp}", "lib/x.hpp", true }, GlobCase { "{src,lib}/*.{h,hpp}", "doc/x.h", false },
        GlobCase { "{src/*.ts,*.md}", "deep/er/x.md", true }, GlobCase { "{src/*.ts,*.md}", "deep/src/x.ts", false },
        GlobCase { "a{b,{c,d}e}f", "adef", true }, GlobCase { "x{}y", "xy", true }, GlobCase { "[{]a", "{a", true },
        GlobCase { "a}b,c", "a}b,c", true },
        // A leading "/" anchors at the root; literal heads and inner runs only ever narrow.
        GlobCase { "/a.txt", "a.txt", true }, GlobCase { "/a.txt", "sub/a.txt", false },
        GlobCase { "/{a,b}.txt", "b.txt", true }, GlobCase { "/sub/*", "sub/x", true },
        GlobCase { "VM*linux", "a/vmXlinux", true }, GlobCase { "vm*linux", "a/xvmlinux", false },
        GlobCase { "*.C.[012]*.*", "x/y.c.1.z", true }, GlobCase { "*.c.[012]*.*", "x/y.c1.z", false },
        GlobCase { "x/ab*", "x/ABC", true }, GlobCase { "x/ab*", "y/x/abc", false }));

// Ignore files keep their own reading: no brace sets, "\\" escapes.
TEST(Glob, IgnoreFileFormKeepsBracesLiteral)
{
    auto g = Glob::compile("**/{a,b}.log", { false, true, true });
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->matches("x/{a,b}.log"));
    EXPECT_FALSE(g->matches("x/a.log"));
}

TEST(Glob, BraceSetErrorsNamed)
{
    EXPECT_EQ(compile_path_glob("*.{ts,tsx", true).error(),
        "Pattern syntax error near position 2: unclosed alternate group; missing '}'");
    EXPECT_FALSE(compile_path_glob("{a,b}{c,d}{e,f}{g,h}{i,j}{k,l}{m,n}{o,p}{q,r}", true));
    EXPECT_TRUE(compile_path_glob("{a,b}{c,d}{e,f}{g,h}{i,j}{k,l}{m,n}{o,p}", true));
}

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
