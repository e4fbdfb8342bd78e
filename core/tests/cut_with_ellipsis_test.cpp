// Outside values in log lines and spools: kept whole when short, else cut on a character
// boundary with a mark, never inside a multi-byte character.
#include <core/utf8.hpp>

#include <gtest/gtest.h>

TEST(CutWithEllipsis, KeepsShortTextAndCutsLongTextOnACharacter)
{
    struct Row {
        char const* what;
        std::string text;
        size_t max;
        std::string expected;
    } const rows[] = {
        { "fits exactly", "abcd", 4, "abcd" },
        { "one byte over", "abcde", 4, "abcd\u2026" },
        { "a cut inside é goes back before it", "abcé", 4, "abc\u2026" },
        { "a cut after é keeps it", "abécd", 4, "abé\u2026" },
        { "empty", "", 4, "" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(zv::cut_with_ellipsis(row.text, row.max), row.expected) << row.what;
    auto const long_value = std::string(10 << 20, 'x');
    auto const cut = zv::cut_with_ellipsis(long_value);
    EXPECT_EQ(cut.size(), zv::k_logged_value_max + std::string("\u2026").size());
    EXPECT_TRUE(cut.ends_with("\u2026"));
}
