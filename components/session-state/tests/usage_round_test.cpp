/*
 * Checks how a UsageRoundRecord is read from JSON, as an object or as a positional array, by
 * writing it back and comparing the text. One round trip thus covers reading, default values,
 * field order and number formatting.
 */
#include <session_state/records_json.hpp>

#include <gtest/gtest.h>

using namespace zv::session_state;

namespace {

// Returns the rewritten record, or the reader's message on failure, so accepted and refused input
// can both be checked as a string.
std::string read_back(std::string const& text)
{
    auto r = zv::json::from_text<UsageRoundRecord>(text);
    return r ? zv::json::to_text(*r) : r.error().message;
}

} // namespace

TEST(UsageRoundRecord, ArrayFormsTakeAnyLeadingElements)
{
    std::vector<std::string> elements { "5", "\"req\"", "\"m\"", "1", "2", "3", "4", "5", "0.5", "900" };
    std::vector<std::string> written { R"("ts_ms":5)", R"("request_id":"req")", R"("model":"m")", R"("tok_in":1)",
        R"("tok_out":2)", R"("tok_cr":3)", R"("tok_cw":4)", R"("context_tokens":5)", R"("cost_usd":0.5)",
        R"("duration_ms":900)" };
    std::vector<std::string> defaults { R"("ts_ms":0)", R"("request_id":null)", R"("model":null)", R"("tok_in":0)",
        R"("tok_out":0)", R"("tok_cr":0)", R"("tok_cw":0)", R"("context_tokens":0)", R"("cost_usd":0.0)",
        R"("duration_ms":null)" };
    // An array may stop after any element and the remaining fields take their defaults. With
    // `given` at 3, [5,"req","m"] fills ts_ms, request_id and model, and tok_in onwards come out
    // as in `defaults`.
    for (size_t given = 1; given <= 10; ++given) {
        std::string array = "[";
        std::string expected = "{";
        for (size_t i = 0; i < 10; ++i) {
            if (i < given)
                array += (i ? "," : "") + elements[i];
            expected += (i ? "," : "") + (i < given ? written[i] : defaults[i]);
        }
        EXPECT_EQ(read_back(array + "]"), expected + "}") << given;
    }
}

TEST(UsageRoundRecord, NullOnlyWhereTheValueMayBeAbsent)
{
    EXPECT_EQ(read_back(R"({"request_id":null,"model":null,"duration_ms":null,"extra":{"x":[1]}})"),
        R"({"ts_ms":0,"request_id":null,"model":null,"tok_in":0,"tok_out":0,"tok_cr":0,"tok_cw":0,"context_tokens":0,"cost_usd":0.0,"duration_ms":null})");
    // A negative time is kept, and the integer 2 is accepted for a floating-point field and
    // written back as 2.0.
    EXPECT_EQ(read_back(R"({"ts_ms":-1700000000000,"cost_usd":2})"),
        R"({"ts_ms":-1700000000000,"request_id":null,"model":null,"tok_in":0,"tok_out":0,"tok_cr":0,"tok_cw":0,"context_tokens":0,"cost_usd":2.0,"duration_ms":null})");
    // rfind with position 0 tests for a prefix, so whatever the reader appends to the message does
    // not matter.
    for (std::string key : { "ts_ms", "tok_in", "tok_out", "tok_cr", "tok_cw", "context_tokens" })
        EXPECT_EQ(read_back("{\"" + key + "\":null}").rfind("invalid type: null, expected i64", 0), 0u) << key;
    EXPECT_EQ(read_back(R"({"cost_usd":null})").rfind("invalid type: null, expected f64", 0), 0u);
    EXPECT_EQ(read_back(R"([null])").rfind("invalid type: null, expected i64", 0), 0u);
    // The nulls stand at the positions of request_id, model and duration_ms, the three fields that
    // may be absent.
    EXPECT_EQ(read_back(R"([1,null,null,1,1,1,1,1,1.0,null])").rfind("{\"ts_ms\":1,", 0), 0u);
}
