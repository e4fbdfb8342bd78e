/*
 * Checks how an `UpdateOp` is read from JSON, as an array or as an object, down to the exact error
 * text. `read_op` parses the text, converts the tree and writes the result back out, so one string
 * comparison covers both the fields and the failures.
 */
#include <session_state/records_json.hpp>

#include <core/json/reader.hpp>

#include <gtest/gtest.h>

using namespace zv::session_state;

namespace {

std::string read_op(std::string const& text)
{
    auto tree = zv::json::parse(text);
    if (!tree)
        return tree.error().message;
    auto op = zv::json::from_value<UpdateOp>(*tree);
    return op ? "ok:" + zv::json::to_text(*op) : op.error().message;
}

TEST(UpdateOpReader, array_form)
{
    EXPECT_EQ(read_op(R"(["add_todo","x"])"), R"(ok:{"operation":"add_todo","text":"x"})");
    EXPECT_EQ(read_op("[]"), "missing field `operation`");
    EXPECT_EQ(read_op(R"(["remove_todo"])"), R"(ok:{"operation":"remove_todo","index":null,"text":null})");
    EXPECT_EQ(read_op(R"(["set_field","sujet"])"),
        "invalid length 1, expected struct variant UpdateOp::SetField with 2 elements");
    // The length reported is the position of the first missing required field, not the number
    // given: `index` and `text` may be absent, `done` may not.
    EXPECT_EQ(read_op(R"(["mark_todo_done"])"),
        "invalid length 2, expected struct variant UpdateOp::MarkTodoDone with 3 elements");
    EXPECT_EQ(read_op(R"(["mark_todo_done",0])"),
        "invalid length 2, expected struct variant UpdateOp::MarkTodoDone with 3 elements");
    EXPECT_EQ(read_op(R"(["mark_todo_done",0,null,true])"),
        R"(ok:{"operation":"mark_todo_done","index":0,"text":null,"done":true})");
    // With too many elements the length is the number given after the operation name.
    EXPECT_EQ(read_op(R"(["add_todo","x","y"])"), "invalid length 2, expected 1 element in sequence");
    // Only the first two counts are required; the rest become zero.
    EXPECT_EQ(read_op(R"(["set_usage",10,5])"),
        R"(ok:{"operation":"set_usage","tok_in":10,"tok_out":5,"tok_cr":0,"tok_cw":0,"context_tokens":0,"cost_usd":0.0,"rounds":0})");
    EXPECT_EQ(read_op(R"(["add_usage_round",null,null])"),
        "invalid length 2, expected struct variant UpdateOp::AddUsageRound with 9 elements");
    EXPECT_EQ(read_op(R"(["add_usage_round",null,null,1])"),
        "invalid length 3, expected struct variant UpdateOp::AddUsageRound with 9 elements");
}

TEST(UpdateOpReader, object_form_ignores_foreign_keys_and_reports_the_first_key_in_byte_order)
{
    EXPECT_EQ(read_op(R"({"operation":"add_todo","text":"x","index":3,"allow_back":true})"),
        R"(ok:{"operation":"add_todo","text":"x"})");
    // Both values are wrong. `tok_in` sorts before `tok_out`, so its error is reported although it
    // comes second in the text.
    EXPECT_EQ(read_op(R"({"operation":"set_usage","tok_out":"1","tok_in":1.5})"),
        "invalid type: floating point `1.5`, expected i64");
    // This is 2^63, one more than an i64 can hold.
    EXPECT_EQ(read_op(R"({"operation":"set_usage","tok_in":9223372036854775808,"tok_out":1})"),
        "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(read_op(R"({"operation":"mark_todo_done","index":true})"), "invalid type: boolean `true`, expected u64");
    EXPECT_EQ(read_op(R"({"operation":"set_field","field":"a","value":null})"),
        R"(ok:{"operation":"set_field","field":"a","value":null})");
    EXPECT_EQ(read_op("null"), "invalid type: null, expected internally tagged enum UpdateOp");
}

} // namespace
