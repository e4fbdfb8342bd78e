// Outside values in log lines and spools: kept whole when short, else cut on a character
// boundary with a mark, never inside a multi-byte character.
#include <core/cut_values.hpp>

#include <nlohmann/json.hpp>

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

TEST(CutWithEllipsis, FreeFormRecordsAreCutInEveryStringAndKey)
{
    auto const big = std::string(5000, 'v');
    auto const cut = std::string(4096, 'v') + "\u2026";
    nlohmann::json record = { { "message", big }, { "nested", { { "list", { big, "court" } } } }, { big, 1 } };
    zv::cut_long_strings(record);
    EXPECT_EQ(record["message"], cut);
    EXPECT_EQ(record["nested"]["list"][0], cut);
    EXPECT_EQ(record["nested"]["list"][1], "court");
    EXPECT_EQ(record[cut], 1);
    EXPECT_FALSE(record.contains(big));

    zv::json::Object object;
    object["message"] = zv::json::Value(big);
    object[big] = zv::json::Value(true);
    zv::json::Value value(std::move(object));
    zv::cut_long_strings(value);
    EXPECT_EQ(value.find("message")->as_string(), cut);
    EXPECT_TRUE(value.find(cut));
}
