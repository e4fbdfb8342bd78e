/*
 * Checks that a long log value is cut and marked with an ellipsis, without splitting a UTF-8
 * character.
 */
#include <core/log_cut.hpp>

#include <gtest/gtest.h>

TEST(CutForLog, LongValuesAreCutAtACharacterWithAMarkAndShortOnesKeptWhole)
{
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    } const cases[] = {
        { "short", 8, "short" },
        { "exactly8", 8, "exactly8" },
        { "ninechars", 8, "ninechar…" },
        { "abcdeé", 6, "abcde…" }, // "é" is two bytes: never half of it
        { "", 0, "" },
    };
    // max bounds the kept bytes, not the mark: ninechars keeps eight bytes and then gains the
    // ellipsis.
    for (auto const& c : cases)
        EXPECT_EQ(zv::cut_for_log(c.text, c.max), c.expected) << c.text;
    auto const cut = zv::cut_for_log(std::string(10 << 20, 'x'));
    EXPECT_EQ(cut.size(), zv::k_log_value_max_bytes + std::string("…").size());
}
