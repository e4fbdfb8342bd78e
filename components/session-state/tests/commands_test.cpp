/*
 * Pins down the wire format of the session-state commands: the exact replies, the argument errors
 * and the events that go with them. The tests send raw JSON bodies through `call`, because key
 * order, number types and malformed operations are part of what is checked. Two kinds of failure
 * are kept apart throughout: a refusal is a successful answer with `is_error` set, while arguments
 * that cannot be read make the command itself fail.
 */
#include <session_state/commands.hpp>
#include <session_state/doc_format.hpp>

#include "command_fixture.hpp"

#include <core/json/reader.hpp>
#include <shell/app.hpp>
#include <shell/command/binder.hpp>
#include <shell/testing/test_host.hpp>

#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace zv::session_state;
using zv::session_state::testing::TempDir;
namespace shell = zv::shell;

namespace {

using shell::testing::Answer;
using shell::testing::RecordingHost;
using shell::testing::TableBinder;

class Commands : public zv::session_state::testing::CommandFixture { };

TEST_F(Commands, are_bound_as_asynchronous_commands)
{
    for (auto name : { "session_state_read", "session_state_update", "session_state_chrono",
             "session_state_record_heavy_tool", "handover_plan_read", "handover_plan_update", "session_state_copy_to",
             "session_state_cancel_handover", "session_state_clear", "session_state_clear_preflight",
             "session_state_list_all", "session_state_list_for_ids", "session_state_list_recent_done" })
        EXPECT_EQ(binder.kinds.at(name), shell::CommandKind::Async) << name;
}

TEST_F(Commands, update_replies_compactly_and_announces_the_document)
{
    auto answer = call("session_state_update",
        R"({"convId":"c1","op":{"operation":"add_todo","text":"x","index":3,"allow_back":true}})");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_TRUE(answer.payload.starts_with(
        R"({"is_error":false,"content":"todo[0] ajouté : x","state":{"schema_version":12,"conv_id":"c1",)"))
        << answer.payload;
    auto stored = app->state<SessionStateService>()->store().load_session_state("c1");
    ASSERT_TRUE(stored);
    // Skips the eight characters of `"state":` and compares the rest with the stored document,
    // byte for byte. The added brace is the one that closes the reply.
    EXPECT_EQ(
        answer.payload.substr(answer.payload.find("\"state\":") + 8), write_session_state_doc_compact(*stored) + "}");
    ASSERT_EQ(host->events.size(), 1u);
    EXPECT_EQ(host->events[0].event, "session-state-changed");
    EXPECT_FALSE(host->events[0].label);
    // The event carries its document in another key order than the reply: `bug` comes first here,
    // `schema_version` there.
    EXPECT_TRUE(host->events[0].payload.starts_with(R"({"conv_id":"c1","state":{"bug":null,)"));
}

TEST_F(Commands, refusals_are_replies_and_bad_ops_are_argument_errors)
{
    auto refused = call("session_state_update", R"({"convId":"c1","op":{"operation":"mark_todo_done"}})");
    ASSERT_TRUE(refused.ok);
    EXPECT_TRUE(refused.payload.starts_with(R"({"is_error":true,"content":"todo à désigner : )")) << refused.payload;

    struct Case {
        std::string body;
        std::string error;
    };
    std::string const prefix = "invalid args `op` for command `session_state_update`: ";
    // Each body fails while its arguments are read, before an operation is applied. Numbers are
    // strict: `10.0` is not accepted for an integer, nor `-1` for an index. Operation names are
    // case-sensitive, and errors about a field's value give its path, such as `op.tok_in`.
    for (auto const& c : {
             Case { R"({"op":{"operation":"set_usage","tok_in":10}})", prefix + "missing field `tok_out`" },
             Case { R"({"op":{"operation":"set_usage","tok_in":10.0,"tok_out":1}})",
                 prefix + "op.tok_in: invalid type: floating point `10.0`, expected i64" },
             Case { R"({"op":{"operation":"add_todo","text":5}})",
                 prefix + "op.text: invalid type: integer `5`, expected a string" },
             Case { R"({"op":{"operation":"remove_reference"}})", prefix + "missing field `index`" },
             Case { R"({"op":{"operation":"Set_Field"}})",
                 prefix
                     + "unknown variant `Set_Field`, expected one of `set_field`, `add_commit`, `add_todo`, "
                       "`mark_todo_done`, `remove_todo`, `add_reference`, `remove_reference`, `add_note`, "
                       "`remove_note`, `gate_open`, `gate_close`, `set_usage`, `add_usage_round`" },
             Case { R"({"op":{"operation":0}})", prefix + "invalid type: integer `0`, expected variant identifier" },
             Case { R"({"op":"add_todo"})",
                 prefix + "invalid type: string \"add_todo\", expected internally tagged enum UpdateOp" },
             Case { R"({"op":{}})", prefix + "missing field `operation`" },
             Case { R"({"op":{"operation":"mark_todo_done","index":-1}})",
                 prefix + "op.index: invalid value: integer `-1`, expected u64" },
             Case { R"({"convId":"c"})", prefix + "command session_state_update missing required key op" },
         }) {
        auto answer = call("session_state_update", c.body);
        EXPECT_FALSE(answer.ok) << c.body;
        EXPECT_EQ(answer.payload, c.error) << c.body;
    }
    // Neither the refusal at the top nor the unreadable operations may announce a change.
    EXPECT_TRUE(host->events.empty());
}

TEST_F(Commands, set_usage_defaults_and_widens)
{
    // Only `tok_in` and `tok_out` are required; the other counts default to zero. The cost is sent
    // as the integer 2 and must be stored as a floating-point number, shown as `2.0` in the state
    // and `2.0000` in the sentence.
    auto answer = call("session_state_update",
        R"({"convId":"u","op":{"operation":"set_usage","tok_in":10,"tok_out":5,"cost_usd":2}})");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_NE(answer.payload.find(R"("content":"usage maj : ctx=0 cost=2.0000")"), std::string::npos);
    EXPECT_NE(
        answer.payload.find(
            R"("usage":{"tok_in":10,"tok_out":5,"tok_cr":0,"tok_cw":0,"context_tokens":0,"cost_usd":2.0,"rounds":0,"updated_at":")"),
        std::string::npos)
        << answer.payload;
}

TEST_F(Commands, chrono_modes_and_replies)
{
    // Without a stored document the reply has no `state` key at all, and it is still not an error.
    auto none = call("session_state_chrono", R"({"convId":"c1","mode":"stop"})");
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.payload, R"({"is_error":false,"content":"chrono: aucun state"})");
    // Adding a note creates the document, so the next call reaches one that exists but has no time
    // to flush.
    call("session_state_update", R"({"convId":"c1","op":{"operation":"add_note","text":"n"}})");
    // A mode may be written as a plain string or as a map with one key holding null; both forms
    // must be accepted.
    auto noop = call("session_state_chrono", R"({"convId":"c1","mode":{"flush":null}})");
    EXPECT_TRUE(noop.payload.starts_with(R"({"is_error":false,"content":"chrono: no-op","state":{)")) << noop.payload;
    std::string const prefix = "invalid args `mode` for command `session_state_chrono`: ";
    struct Case {
        std::string body;
        std::string error;
    };
    // The map form takes a single key and nothing but null as its value. Other shapes are named in
    // the error by the type that was received.
    for (auto const& c :
        { Case { R"({"mode":"Stop"})", prefix + "unknown variant `Stop`, expected one of `rearm`, `flush`, `stop`" },
            Case { R"({"mode":{"flush":1}})", prefix + "mode.flush: invalid type: integer `1`, expected unit" },
            Case { R"({"mode":{"flush":null,"stop":null}})",
                prefix + "invalid value: map, expected map with a single key" },
            Case { R"({"mode":3})", prefix + "invalid type: integer `3`, expected string or map" },
            Case { R"({"convId":"c1"})", prefix + "command session_state_chrono missing required key mode" } }) {
        auto answer = call("session_state_chrono", c.body);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, c.error);
    }
}

TEST_F(Commands, read_shows_the_document_without_writing)
{
    // Nothing is stored for this conversation, so the document shown is a new one. The checks at
    // the end make sure that reading neither saves it nor announces it.
    auto answer = call("session_state_read", R"({"convId":"r"})");
    ASSERT_TRUE(answer.ok);
    auto reply = zv::json::parse(answer.payload);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->find("is_error")->as_bool());
    // `content` is the indented text meant for reading, while `state` holds the same document as a
    // JSON object.
    EXPECT_TRUE(reply->find("content")->as_string().starts_with("{\n  \"bug\": null"));
    EXPECT_EQ(reply->find("state")->find("conv_id")->as_string(), "r");
    EXPECT_FALSE(app->state<SessionStateService>()->store().load_session_state("r"));
    EXPECT_TRUE(host->events.empty());
}

TEST_F(Commands, heavy_tool_result_reply_names_the_file)
{
    auto answer = call("session_state_record_heavy_tool",
        R"({"convId":"h","tool":"read_file","input":{"b":1,"a":"x"},"result":"r","chars":1,"approxTokens":0,"bypassed":false})");
    ASSERT_TRUE(answer.ok) << answer.payload;
    auto reply = zv::json::parse(answer.payload);
    ASSERT_TRUE(reply);
    // The reply holds the path and nothing else; the document travels in the event.
    ASSERT_EQ(reply->as_object().size(), 1u);
    std::string const path = reply->find("result_path")->as_string();
    EXPECT_TRUE(std::filesystem::exists(path));
    auto doc = app->state<SessionStateService>()->store().load_session_state("h");
    // The preview has its keys sorted: `b` then `a` was sent, `a` then `b` is recorded.
    EXPECT_EQ(doc->heavy_tool_results.at(0).input_preview, R"({"a":"x","b":1})");
    EXPECT_EQ(host->events.size(), 1u);
}

} // namespace
