// The one-pass scan must accept exactly what the tolerant reader accepts: a text it passes and
// the reader refuses would be acknowledged and then load as nothing.
#include <conversations/document_scan.hpp>
#include <conversations/lenient_json.hpp>

#include <core/json.hpp>

#include <gtest/gtest.h>
#include <random>

using namespace zv::conversations;
namespace json = zv::json;

namespace {

// The depth equals the bracket pairs, so nested(2) is [[]]. A negative depth is not meant to be
// passed.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The scan's verdict beside the reader's, with the top-level members the scan reported.
void expect_agrees(std::string const& text)
{
    // Key and value are copied into strings because they are compared after the scan has ended.
    // Every report is kept in order, including repeated keys.
    std::vector<std::pair<std::string, std::string>> members;
    auto scanned = scan_json(text, [&](TopLevelMember const& m) { members.emplace_back(scanned_key(m), std::string(m.value)); });
    auto read = parse_json_lenient(text);
    // A failed ASSERT leaves only this helper, not the calling test, so a caller's loop goes on to
    // its next text.
    ASSERT_EQ(scanned.has_value(), read.has_value()) << "text: " << ::testing::PrintToString(text)
                                                     << (read ? "" : " reader: " + read.error().message);
    if (!read) {
        EXPECT_EQ(scanned.error().message, read.error().message) << "a refusal speaks the reader's words";
        return;
    }
    EXPECT_EQ(scanned->object, read->is_object()) << text;
    // Arrays and scalars have no top-level members, so the callback must not have been called for
    // them.
    if (!read->is_object()) {
        EXPECT_TRUE(members.empty()) << text;
        return;
    }
    // Each member's text reads as the value the reader keeps under that key (the last one).
    std::map<std::string, std::string> last;
    // For {"a":1,"a":2} the scan reports a twice and the later value overwrites the first, leaving
    // one entry with 2. That matches the reader's object, whose size is compared next.
    for (auto const& [key, value] : members)
        last[key] = value;
    ASSERT_EQ(last.size(), read->as_object().size()) << text;
    for (auto const& [key, value] : read->as_object()) {
        ASSERT_TRUE(last.count(key)) << key << " in " << text;
        // The reported value is raw JSON text, so it is parsed on its own. Both sides are then
        // compared as written JSON, which evens out differences in spacing or escapes.
        auto member = parse_json_lenient(last[key]);
        ASSERT_TRUE(member) << last[key];
        EXPECT_EQ(json::write(*member), json::write(value)) << key << " in " << text;
    }
}

} // namespace

TEST(DocumentScan, AgreesWithTheReaderOnEveryKindOfText)
{
    // The two groups document the expected verdict, but expect_agrees compares only scan and
    // reader. Several entries sit on either side of a limit: 127 nested arrays are read and 128
    // refused, 1e-400 is read and 1e400 refused. The entry with an explicit length of 9 needs it,
    // since its NUL byte would otherwise end the string early.
    std::vector<std::string> texts = {
        // Read.
        "{}", "[]", " \t\r\n{\"a\":1} \n", "\"x\"", "0", "-0", "1.5e10", "1E-3", "-12.25", "true", "false", "null",
        "[[],[[]],{}]", R"({"":0})", R"({"a":{"b":[1,{"c":null}]},"d":"e"})", "\"é à ü ☃ 😀\"",
        R"("\u00e9\n\t\"\\\/\b\f\r")", R"("\ud83d\ude00")", R"("\ud83d suivi de texte")", R"("\udc00")",
        R"("\ud800\ud800\udc00")", R"("\\ud800")", "99999999999999999999", "18446744073709551615",
        "-9223372036854775809", "1e308", "1e-400", "-1e-400", nested(127), R"({"a":1,"a":2})",
        R"({"conv\u0049d":"x"})", R"({"convId":"\ud800"})", std::string("\"\xf4\x8f\xbf\xbf\""),
        // Refused.
        "", " ", "{", "}", "[", R"({"a"})", R"({"a":})", R"({"a":1,})", "[1,]", "[1 2]", "[,1]", "01", "1.", "-",
        ".5", "+1", "1e", "1e+", "tru", "truex", "nul", "nulll", "\"abc", "\"a\x01\"", R"("\q")", R"("\u12G4")",
        R"("\u12")", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x98\"",
        R"({"a":1}x)", R"({"a":1} {})", "1e400", "-1e400", "123456789012345678901234567890e300", nested(128),
        "[" + nested(127) + "]", R"({1:2})", R"({"a" 1})", "[}", "{]", "\xef\xbb\xbf{}", "{\"a\":1,\"b\"}",
        std::string("{\"a\":\"\0\"}", 9), "[1]]", "\"tail\\",
    };
    for (auto const& text : texts)
        expect_agrees(text);
}

// Starts from a valid document with escapes, non-ASCII text, numbers and nested values, then
// damages copies of it, reaching faults that a handwritten list would miss.
TEST(DocumentScan, AgreesWithTheReaderOnMangledDocuments)
{
    json::Object doc;
    doc["convId"] = "c-1";
    doc["title"] = "Résumé du \"projet\"";
    json::Array messages;
    for (int i = 0; i < 4; ++i) {
        json::Object m;
        m["id"] = i;
        m["type"] = i % 2 ? "assistant" : "user";
        m["content"] = "Ligne é, tab\tet \\ retour\nfin ☃ " + std::to_string(i * 1.25);
        m["cost"] = 0.5 * i;
        m["flags"] = json::Array { true, false, json::Value() };
        messages.push_back(json::Value(std::move(m)));
    }
    doc["messages"] = std::move(messages);
    auto const base = json::write(json::Value(std::move(doc)));
    // The undamaged document goes first, so a disagreement here is not blamed on an edit.
    expect_agrees(base);

    // The fixed seed and plain remainders, in place of a library distribution, make the same edits
    // come up in every run.
    std::mt19937 rng(20240611);
    // Mostly characters that matter to JSON, plus the bytes C3, A9 and FF, so that edits can also
    // break the UTF-8.
    char const alphabet[] = "{}[]\",:\\u0123456789.eE+- \ntrfalsnd\xc3\xa9\xff";
    for (int round = 0; round < 4000; ++round) {
        auto text = base;
        int edits = 1 + static_cast<int>(rng() % 3);
        // One to three edits, each an erase, an insert or an overwrite. The emptiness test keeps
        // the remainder below from dividing by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = rng() % text.size();
            // Subtracting 1 leaves out the terminating NUL of the literal.
            char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
            case 0:
                text.erase(at, 1);
                break;
            case 1:
                text.insert(at, 1, c);
                break;
            default:
                text[at] = c;
            }
        }
        expect_agrees(text);
        // Stops at the first mismatch, so one disagreement does not bury the output under
        // thousands of others.
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(DocumentScan, TooDeepIsToldApartFromOtherFaults)
{
    // The brackets are balanced, so depth is the only thing wrong with this text; at 127 the same
    // shape passes.
    auto deep = scan_json(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().fault, ScanFault::TooDeep);
    auto broken = scan_json("[1,]");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().fault, ScanFault::Syntax);
    EXPECT_TRUE(scan_json(nested(127)));
}

TEST(DocumentScan, StringValuesAndKeysDecode)
{
    // The argument is the raw value with its quotes. Text that is not a JSON string, such as 12 or
    // null, gives nullopt rather than an empty string.
    EXPECT_EQ(scanned_string(R"("plain")"), "plain");
    EXPECT_EQ(scanned_string(R"("a\u00e9\"b")"), "aé\"b");
    EXPECT_EQ(scanned_string(R"("\ud800x")"), "\xef\xbf\xbdx") << "a lone half reads as U+FFFD, as the reader has it";
    EXPECT_EQ(scanned_string("12"), std::nullopt);
    EXPECT_EQ(scanned_string("null"), std::nullopt);
    EXPECT_EQ(scanned_key(TopLevelMember { R"(conv\u0049d)", true, "1" }), "convId");
    EXPECT_EQ(scanned_key(TopLevelMember { "convId", false, "1" }), "convId");
}
