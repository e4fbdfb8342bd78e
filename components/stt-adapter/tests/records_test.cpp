/*
 * Checks how helper payloads are read into typed records, and the exact message when a field does
 * not fit. A test plants reply lines, sends one request on the batch slot, passes the payload to a
 * reader and compares the record written back as JSON. Because the record is written again, a key
 * that was not read disappears from the text. Failures from the exchange and from the reader share
 * the `ERR ` prefix, so one expected string covers both.
 */
#include <stt_adapter/records.hpp>

#include "fake_helper.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::stt_adapter;

namespace {

// The helper's payloads read as the records, through one real exchange on the "batch" slot.
class HelperPayloads : public fake::FakeHelper {
protected:
    // `read` is called only when the exchange succeeded; a refused reply returns its own message
    // and never reaches the reader.
    template<typename F>
    std::string answer(std::string const& op, std::string const& lines, F read)
    {
        answer_op(op, lines);
        auto payload = helper_request(Slot::Batch, op, json::Object {});
        if (!payload)
            return "ERR " + payload.error().message;
        auto record = read(*payload);
        return record ? json::to_text(*record) : "ERR " + record.error().message;
    }
};

} // namespace

TEST_F(HelperPayloads, StatusPayloadsKeepTheirFieldsAndDropTheRest)
{
    // Binds the operation name to the reader, which puts it at the head of its messages. The inner
    // lambda copies `op`, since it outlives the call that made it.
    auto status = [&](std::string const& op) { return [op](json::Value const& p) { return read_status_payload(op, p); }; };
    struct Row {
        std::string op;
        std::string lines;
        std::string expected;
    };
    // A record may arrive as an object or as an array in field order:
    // `["/m",true,[["a",false,0]],"h"]` fills dir, ready, files and helper. A null helper is
    // accepted and left out on writing, whereas null files are an error. In the download row an
    // event and a blank line come first and must not be taken for the reply.
    std::vector<Row> rows {
        { "status", R"({"ok":true,"payload":{"dir":"/m","ready":true,"files":[{"name":"a.bin","present":true,"size":12,"sha":"x"}],"helper":"v1","extra":1}})" "\n",
            R"({"dir":"/m","ready":true,"files":[{"name":"a.bin","present":true,"size":12}],"helper":"v1"})" },
        { "status", R"({"ok":true,"payload":{"dir":"/m","ready":false,"files":[],"helper":null}})" "\n",
            R"({"dir":"/m","ready":false,"files":[]})" },
        { "download", "{\"event\":\"progress\",\"payload\":{\"done\":1}}\n\n" R"({"ok":true,"payload":["/m",true,[["a",false,0]],"h"]})" "\n",
            R"({"dir":"/m","ready":true,"files":[{"name":"a","present":false,"size":0}],"helper":"h"})" },
        { "delete", R"({"ok":true,"payload":{"dir":"/m","ready":false,"files":null}})" "\n",
            "ERR delete payload: invalid type: null, expected a sequence" },
        { "status", R"({"ok":true,"payload":{"dir":"/m","ready":true,"files":[{"name":"a","present":true,"size":-1}]}})" "\n",
            "ERR status payload: invalid value: integer `-1`, expected u64" },
        { "status", R"({"ok":true})" "\n", "ERR status payload: invalid type: null, expected struct SttLocalStatus" },
        { "status", R"({"ok":false,"error":{"code":"no_model","message":"modèle absent"}})" "\n", "ERR no_model: modèle absent" },
        { "status", R"({"ok":"yes","error":{"code":7}})" "\n", "ERR helper_error: helper error" },
        { "status", "", "ERR helper closed stdout" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(answer(row.op, row.lines, status(row.op)), row.expected) << row.lines;
}

// Covers the transcription record and the one-field stream record. Spaces around the text must be
// kept as they are, since trimming is not the reader's work.
TEST_F(HelperPayloads, TranscriptionAndStreamPayloads)
{
    auto transcribe = [](json::Value const& p) { return read_transcribe_payload(p); };
    auto push = [](json::Value const& p) { return read_stream_payload("stream_push", p); };
    auto finish = [](json::Value const& p) { return read_stream_payload("stream_finish", p); };

    EXPECT_EQ(answer("transcribe", R"({"ok":true,"payload":{"text":" bonjour ","load_ms":120,"infer_ms":30,"lang":"fr"}})" "\n", transcribe),
        R"({"text":" bonjour ","load_ms":120,"infer_ms":30})");
    EXPECT_EQ(answer("transcribe", R"({"ok":true,"payload":["salut",1,2]})" "\n", transcribe), R"({"text":"salut","load_ms":1,"infer_ms":2})");
    // The array form must be complete: two values for three fields are refused, not filled with
    // defaults.
    EXPECT_EQ(answer("transcribe", R"({"ok":true,"payload":["salut",1]})" "\n", transcribe),
        "ERR transcribe payload: invalid length 2, expected struct SttLocalResult with 3 elements");
    EXPECT_EQ(answer("transcribe", R"({"ok":true,"payload":{"text":"x","infer_ms":2}})" "\n", transcribe),
        "ERR transcribe payload: missing field `load_ms`");
    EXPECT_EQ(answer("transcribe", R"({"ok":true,"payload":{"text":"x","load_ms":1.5,"infer_ms":2}})" "\n", transcribe),
        "ERR transcribe payload: invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(answer("transcribe", R"({"ok":true})" "\n", transcribe),
        "ERR transcribe payload: invalid type: null, expected struct SttLocalResult");

    // An empty text is a valid result, unlike a missing one, which the next row refuses.
    EXPECT_EQ(answer("stream_push", R"({"ok":true,"payload":{"text":"","seq":3}})" "\n", push), R"({"text":""})");
    EXPECT_EQ(answer("stream_push", R"({"ok":true,"payload":{}})" "\n", push), "ERR stream_push payload: missing field `text`");
    // The message begins with the operation given to the reader, so the same record names
    // `stream_finish` here and `stream_push` above.
    EXPECT_EQ(answer("stream_finish", R"({"ok":true,"payload":{"text":7}})" "\n", finish),
        "ERR stream_finish payload: invalid type: integer `7`, expected a string");
}
