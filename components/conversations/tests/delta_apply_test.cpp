/*
 * Pins down how a save delta is read, applied to a conversation document and reported on failure.
 * The main table sends document and delta text through the lenient reader, the request reader and
 * apply_delta_to_document, then compares the written result. The other tests fix the exact error
 * texts and the array form of a request.
 */
#include <conversations/delta_save.hpp>
#include <conversations/lenient_json.hpp>

#include <gtest/gtest.h>

using namespace zv::conversations;
namespace json = zv::json;

namespace {

// Folds each outcome into one string, so the table can expect a document or an error in the same
// column. The document is changed in place, and the result is written from it.
std::string applied(std::string const& doc_text, std::string const& delta_text)
{
    auto doc = parse_json_lenient(doc_text);
    auto delta = json::from_text<ConvSaveDeltaRequest>(delta_text);
    if (!doc || !delta)
        return "unreadable";
    auto r = apply_delta_to_document(*doc, *delta);
    if (!r)
        return "error: " + r.error();
    return json::write(*doc);
}

} // namespace

TEST(DeltaApply, Operations)
{
    // The cases also fix the order of steps. Setting unknown id 3 in a document holding 1 first
    // appends it, and only then does the order [3,1] put it in front. When meta is an object it
    // replaces the header fields, while its own messages and the separate savedAt are ignored; a
    // null meta keeps the header and lets savedAt through. An order must use each message once, so
    // [5,5] over a single message 5 reports the second 5 as absent.
    struct Case {
        char const* what;
        char const* doc;
        char const* delta;
        char const* out;
    } cases[] = {
        { "empty delta sorts keys", R"({"z":1,"a":2})", R"({"baseSeq":0})", R"({"a":2,"messages":[],"z":1})" },
        { "meta replaces the header", R"({"title":"T","x":1,"messages":[{"id":1}]})",
            R"({"baseSeq":0,"meta":{"y":2,"messages":[9]},"savedAt":5})", R"({"messages":[{"id":1}],"y":2})" },
        { "savedAt alone", R"({"title":"T","savedAt":1})", R"({"baseSeq":0,"meta":null,"savedAt":7})",
            R"({"messages":[],"savedAt":7,"title":"T"})" },
        { "set replaces the first match", R"({"messages":[{"id":1,"v":0},{"id":1,"v":1}]})",
            R"({"baseSeq":0,"messageDeltas":[{"msgId":1,"op":"set","message":{"id":1,"v":2}}]})",
            R"({"messages":[{"id":1,"v":2},{"id":1,"v":1}]})" },
        { "set of an unknown id appends, order places it", R"({"messages":[{"id":1}]})",
            R"({"baseSeq":0,"messageDeltas":[{"msgId":3,"op":"set","message":{"id":3}}],"order":[3,1]})",
            R"({"messages":[{"id":3},{"id":1}]})" },
        { "delete of a missing id changes nothing", R"({"messages":[{"id":1}]})",
            R"({"baseSeq":0,"messageDeltas":[{"msgId":9,"op":"delete"}]})", R"({"messages":[{"id":1}]})" },
        { "delete keeps ids that are not integers", R"({"messages":[{"id":7},{"id":"7"},{"id":7.0},{"id":7}]})",
            R"({"baseSeq":0,"messageDeltas":[{"msgId":7,"op":"delete"}]})", R"({"messages":[{"id":"7"},{"id":7.0}]})" },
        { "empty order removes everything", R"({"messages":[{"id":1},{"id":2}]})", R"({"baseSeq":0,"order":[]})",
            R"({"messages":[]})" },
        { "order drops messages without an id", R"({"messages":[{"id":"7"},{"id":1}]})", R"({"baseSeq":0,"order":[1]})",
            R"({"messages":[{"id":1}]})" },
        { "order keeps the later duplicate", R"({"messages":[{"id":5,"v":"a"},{"id":5,"v":"b"}]})",
            R"({"baseSeq":0,"order":[5]})", R"({"messages":[{"id":5,"v":"b"}]})" },
        { "order naming an id twice", R"({"messages":[{"id":5}]})", R"({"baseSeq":0,"order":[5,5]})",
            "error: ordre cite un msgId absent (5)" },
        { "negative ids match", R"({"messages":[{"id":-3}]})",
            R"({"baseSeq":0,"messageDeltas":[{"msgId":-3,"op":"delete"}]})", R"({"messages":[]})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(applied(c.doc, c.delta), c.out) << c.what;
}

TEST(DeltaApply, RequestReaderTexts)
{
    // The columns are part of the expected text and count from 1. In the duplicate case, column 23
    // is the colon after the second key; in the missing msgId case, column 42 is the brace closing
    // the inner object.
    struct Case {
        char const* text;
        char const* error;
    } cases[] = {
        { "{}", "missing field `baseSeq` at line 1 column 2" },
        { R"({"baseSeq":0,"baseSeq":1})", "duplicate field `baseSeq` at line 1 column 23" },
        { R"({"baseSeq":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13" },
        { R"({"baseSeq":0,"messageDeltas":[{"op":"set"}]})", "missing field `msgId` at line 1 column 42" },
    };
    for (auto const& c : cases) {
        auto r = json::from_text<ConvSaveDeltaRequest>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.error) << c.text;
    }
    // A request may also be an array, with fields taken by position: 3 lands in base_seq, 9 in the
    // fifth place in saved_at, and the nulls between them are accepted.
    auto array_form = json::from_text<ConvSaveDeltaRequest>(R"([3,[],null,null,9])");
    ASSERT_TRUE(array_form) << array_form.error().message;
    EXPECT_EQ(array_form->base_seq, 3u);
    EXPECT_EQ(array_form->saved_at, 9);
}

TEST(DeltaApply, FailureTextCarriesThePrefixOnlyForResync)
{
    // The flag alone decides on the prefix; the detail text passes through unchanged in both
    // cases.
    EXPECT_EQ(delta_failure_text({ true, "base 1 attendue 0" }), "resync_required: base 1 attendue 0");
    EXPECT_EQ(delta_failure_text({ false, "apply delta: meta non-objet" }), "apply delta: meta non-objet");
}
