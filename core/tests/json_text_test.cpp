/*
 * Checks parsing text to a tree, writing trees and numbers back, and the wording of errors and
 * descriptions. Many inputs come as small tables of text and expected result. Syntax cases compare
 * the message with its line and column, writer cases compare exact bytes, and the member-sorting
 * Writer is held against the text of a parsed tree.
 */
#include <core/json.hpp>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace zv::json;

TEST(JsonText, NumberKindsFollowHowTheNumberWasWritten)
{
    struct Case {
        char const* text;
        Kind kind;
    } cases[] = {
        { "0", Kind::UInt },
        { "18446744073709551615", Kind::UInt },
        { "18446744073709551616", Kind::Float },
        { "-1", Kind::Int },
        { "-9223372036854775808", Kind::Int },
        { "-9223372036854775809", Kind::Float },
        { "-0", Kind::Float },
        { "1.0", Kind::Float },
        { "1e2", Kind::Float },
        { "1E-400", Kind::Float },
    };
    // An integer that fits 64 bits keeps an integer kind, and one past either end turns into a
    // float: 18446744073709551615 is UInt, one more is Float. 1E-400 is too small for a double yet
    // is accepted, while 1e400 is an error in the syntax cases.
    for (auto const& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().message;
        EXPECT_EQ(v->kind(), c.kind) << c.text;
    }
    // An integer could not hold the sign of zero, so reading -0 as a float is what keeps it.
    EXPECT_TRUE(std::signbit(parse("-0")->as_float()));
}

TEST(JsonText, SyntaxErrorsCarryTheirPosition)
{
    struct Case {
        char const* text;
        char const* error;
    } cases[] = {
        { "", "EOF while parsing a value at line 1 column 0" },
        { "   ", "EOF while parsing a value at line 1 column 3" },
        { "1e400", "number out of range at line 1 column 1" },
        { "[1,]", "trailing comma at line 1 column 4" },
        { "{\"a\":1,}", "trailing comma at line 1 column 8" },
        { "{} x", "trailing characters at line 1 column 4" },
        { "[1\n,2\n,x]", "expected value at line 3 column 2" },
        { "{\"a\" 1}", "expected `:` at line 1 column 6" },
        { "{1:2}", "key must be a string at line 1 column 2" },
        { "[1 2]", "expected `,` or `]` at line 1 column 4" },
        { "[1", "EOF while parsing a list at line 1 column 2" },
        { "{\"a\":1", "EOF while parsing an object at line 1 column 6" },
        { "\"ab", "EOF while parsing a string at line 1 column 3" },
        { "01", "invalid number at line 1 column 2" },
        { "NaN", "expected value at line 1 column 1" },
        { "// c\n1", "expected value at line 1 column 1" },
        { "'a'", "expected value at line 1 column 1" },
        { "tru", "EOF while parsing a value at line 1 column 3" },
        { "\"\\q\"", "invalid escape at line 1 column 3" },
        { "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3" },
        { "\"\xff\"", "invalid unicode code point at line 1 column 2" },
    };
    // At an early end the column is the count of bytes read on that line, so the empty text gives
    // 0 and three spaces give 3. A newline starts the column again: in the three-line case x is at
    // column 2, after the comma.
    for (auto const& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().message, c.error) << c.text;
    }
}

TEST(JsonText, NestingLimitIs127OpenContainers)
{
    EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
    auto deep = parse(std::string(128, '[') + std::string(128, ']'));
    ASSERT_FALSE(deep);
    // The 128th bracket is one too many, but the message carries column 127, that of the last
    // container allowed.
    EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 127");
}

TEST(JsonText, NestingScanSkipsStringsWithTheirEscapes)
{
    struct Case {
        char const* text;
        int limit;
        bool deeper;
    } cases[] = {
        { R"({"a":"[[[[\"[[["})", 1, false },
        { R"(["\\",[[]]])", 2, true },
        { R"(["\\\"[[[",[]])", 2, false },
        { R"(["\\\\"],[[[)", 2, true },
        { R"(["[[[ unterminated)", 1, false },
        { R"(["", "\"", [[]]])", 3, false },
        { R"(["", "\"", [[[]]]])", 3, true },
    };
    // The scan needs no complete JSON: unbalanced and unterminated rows get an answer too. An even
    // run of backslashes leaves the next quote to close the string, so in the second row the
    // brackets after it count: one plus two is 3, over the limit of 2.
    for (auto const& c : cases)
        EXPECT_EQ(nests_deeper_than(c.text, c.limit), c.deeper) << c.text;
}

TEST(JsonText, TreesSortKeysAndKeepTheLastValue)
{
    auto v = parse(R"({"b":1,"a":{"z":null,"y":[true,"\u00e9\ud83d\ude00"]},"b":2})");
    ASSERT_TRUE(v);
    // The escaped surrogate pair becomes one four-byte character and is written as raw UTF-8, not
    // as an escape again.
    EXPECT_EQ(write(*v), "{\"a\":{\"y\":[true,\"\xc3\xa9\xf0\x9f\x98\x80\"],\"z\":null},\"b\":2}");
}

TEST(JsonText, WriterSortingMembersGivesTheTreesText)
{
    // Members written out of order at every depth, an empty object, names that sort by byte
    // ("B" < "a" < "é"), escapes in names and values, and arrays whose order stays.
    char const* text = R"({"z":{"y":1,"x":[{"d":2,"c":{"b":null,"a":"q\"u"}},{}]},"é":true,"a":{},"B":[3,1],"m\n":0.5})";
    auto tree = parse(text);
    ASSERT_TRUE(tree);
    auto reparsed = [&](std::string const& t) { return write(*parse(t)); };
    // The same members written in the text's own order, member by member.
    Writer w(MemberOrder::ByName);
    w.begin_object();
    w.key("z");
    w.begin_object();
    w.key("y");
    w.u64(1);
    w.key("x");
    w.begin_array();
    w.begin_object();
    w.key("d");
    w.u64(2);
    w.key("c");
    w.begin_object();
    w.key("b");
    w.null();
    w.key("a");
    w.string("q\"u");
    w.end_object();
    w.end_object();
    w.begin_object();
    w.end_object();
    w.end_array();
    w.end_object();
    w.key("\xc3\xa9");
    w.boolean(true);
    w.key("a");
    w.begin_object();
    w.end_object();
    w.key("B");
    w.begin_array();
    w.u64(3);
    w.u64(1);
    w.end_array();
    w.key("m\n");
    w.f64(0.5);
    w.end_object();
    std::string const out = w.take();
    EXPECT_EQ(out, write(*tree));
    // Parsing and writing once more must change nothing, so the sorted text is already in its
    // final form.
    EXPECT_EQ(out, reparsed(out));
}

TEST(JsonText, WriterForms)
{
    struct Case {
        double value;
        char const* text;
    } cases[] = {
        { 3.0, "3.0" },
        { 0.0, "0.0" },
        { 1e16, "1e+16" },
        { 2.5e20, "2.5e+20" },
        { 0.00001, "0.00001" },
        { 0.000001, "1e-6" },
        { 1.5e-7, "1.5e-7" },
        { 1000000000000000.0, "1000000000000000.0" },
        { 0.1, "0.1" },
        { -42.5, "-42.5" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
    };
    // 1e15 is written in full and 1e16 with an exponent; 0.00001 in full and 0.000001 with one.
    // JSON has no NaN or infinity, so both become null.
    for (auto const& c : cases)
        EXPECT_EQ(format_f64(c.value), c.text);
    EXPECT_EQ(format_f64_plain(1e-7), "0.0000001");
    EXPECT_EQ(format_f64_plain(1e21), "1000000000000000000000.0");

    // The slash, byte 0x7f and the UTF-8 bytes pass unchanged, while a control character without a
    // short escape, such as 0x1f, takes the four-digit form.
    EXPECT_EQ(write(Value("q\"b\\s/\x1f\n\x7f\xc3\xa9\b\f\r\t")), "\"q\\\"b\\\\s/\\u001f\\n\x7f\xc3\xa9\\b\\f\\r\\t\"");

    Object o;
    o["b"] = 1;
    o["a"] = Array { 1, -2, 0.5, nullptr };
    o["c"] = Object {};
    EXPECT_EQ(write(o), R"({"a":[1,-2,0.5,null],"b":1,"c":{}})");
    EXPECT_EQ(write_pretty(o), "{\n  \"a\": [\n    1,\n    -2,\n    0.5,\n    null\n  ],\n  \"b\": 1,\n  \"c\": {}\n}");
    EXPECT_EQ(write_pretty(Array {}), "[]");
}

TEST(JsonText, DescriptionsOfValuesFound)
{
    // A description has its own escapes: byte 1 shows its number in braces, not in the four-digit
    // form the JSON writer uses.
    EXPECT_EQ(describe(Value("a\"\\\n\x01")), "string \"a\\\"\\\\\\n\\u{1}\"");
    EXPECT_EQ(describe(Value(Array {})), "sequence");
    EXPECT_EQ(describe(Value(Object {})), "map");
    EXPECT_EQ(describe(Value(false)), "boolean `false`");
    EXPECT_EQ(describe(Value(1000.0)), "floating point `1000.0`");
    EXPECT_EQ(one_of({ "postgres", "databricks" }), "`postgres` or `databricks`");
}
