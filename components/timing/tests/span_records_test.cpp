/*
 * Tests how a span parsed from JSON yields its context value, and how a batch is cut down to the
 * spans that get stored.
 */
#include <timing/span_records.hpp>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::timing;

namespace {

// A text that does not parse marks the test as failed, then a default span lets the remaining
// checks run.
PersistSpanArgs span(std::string text)
{
    auto r = json::from_text<PersistSpanArgs>(text);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(PersistSpanArgs {});
}

} // namespace

TEST(SpanContext, ChildrenWinOverTheirTextWhichFallsBackToAnEmptyArray)
{
    std::string const head = R"("at_ms":1000,"name":"conv_save","family":"ipc_cmd","dur_ms":12)";
    struct Row {
        std::string extra;
        std::string context;
    };
    // A `children` value of any kind wins, even an empty array, but null counts as absent.
    // `children_json` must be one complete JSON text: blanks around it are accepted, while "[1] x"
    // falls back to an empty array. Object keys are written in sorted order.
    std::vector<Row> rows {
        { "", "[]" },
        { R"(,"children":[],"children_json":"[1]")", "[]" },
        { R"(,"children":null,"children_json":"[1]")", "[1]" },
        { R"(,"children_json":"  [{\"name\":\"a\"}]\n ")", R"([{"name":"a"}])" },
        { R"(,"children_json":"[1] x")", "[]" },
        { R"(,"children_json":"not json")", "[]" },
        { R"(,"children_json":"")", "[]" },
        { R"(,"children":"text","children_json":"[1]")", R"("text")" },
        { R"(,"children":{"b":1,"a":2})", R"({"a":2,"b":1})" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(json::write(span_context(span("{" + head + row.extra + "}"))), row.context) << row.extra;

    auto s = span("{" + head + "}");
    EXPECT_EQ(s.dur_ms, 12.0);
    // Arguments may also come as an array, matched to the fields by position.
    EXPECT_EQ(span(R"([1,"n","f",2.75,null,null,null])").dur_ms, 2.75);
}

TEST(SpanBatch, OnlyTheFirstSixtyAreStored)
{
    PersistSpansArgs batch;
    // at_ms carries the index, so 59 in the last kept span shows that the first sixty stay in
    // order.
    for (uint64_t i = 0; i < 61; ++i)
        batch.spans.push_back(PersistSpanArgs { i, "n", "f", 1.0, std::nullopt, std::nullopt, std::nullopt });
    auto kept = spans_to_store(batch);
    ASSERT_EQ(kept.size(), 60u);
    EXPECT_EQ(kept.back().at_ms, 59u);
    batch.spans.resize(3);
    EXPECT_EQ(spans_to_store(batch).size(), 3u);
    EXPECT_TRUE(spans_to_store(PersistSpansArgs {}).empty());
}
