/*
 * Pins down the JSON forms of session documents, their nested records, handover plans and session
 * list rows, down to the byte and to the wording of errors. Documents are read by two routes:
 * directly from text, where errors give a line and column, and through a parsed tree, where errors
 * about shape give no position. A further entry point, for stored documents, also brings older
 * schema versions forward. Sample files come from a corpus folder beside the tests, and the
 * shorter inputs are written inline.
 */
#include <session_state/doc_format.hpp>
#include <session_state/handover_plan_doc.hpp>
#include <session_state/records_json.hpp>

#include <core/json/reader.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace zv::session_state;

namespace {

// Reads in binary mode so that line feeds reach the comparisons untouched. A file that cannot be
// opened gives an empty string and no error of its own.
std::string corpus(std::string const& name)
{
    // __FILE__ may be relative to the build folder (ccache's base folder), so ctest's source
    // folder comes first.
    char const* source = std::getenv("ZV_SOURCE_DIR");
    auto const folder = source ? std::filesystem::path(source) / "components" / "session-state" / "tests"
                               : std::filesystem::path(__FILE__).parent_path();
    auto const path = folder / "corpus" / name;
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns "ok" for a readable document, so success and failure fit in the same table column.
std::string text_error(std::string_view text)
{
    auto doc = parse_session_state_doc(text);
    return doc ? std::string("ok") : doc.error().message;
}

std::string tree_error(std::string_view text)
{
    auto tree = zv::json::parse(text);
    // Syntax errors surface at this first stage and carry a position, because the parser still has
    // the text. Errors from the second stage concern types, lengths or missing fields, and have
    // none.
    if (!tree)
        return tree.error().message;
    auto doc = deserialize_session_state_doc_value(*tree);
    return doc ? std::string("ok") : doc.error().message;
}

TEST(DocFormat, fresh_document_is_36_lines_without_final_line_feed)
{
    std::string const text = write_session_state_doc(new_session_state_doc("c1", "2025-03-07T09:04:05Z"));
    EXPECT_EQ(text, corpus("fresh.json"));
    // The 34 fields take one line each, since empty lists and maps stay on their line, and the two
    // braces bring the total to 36. Without a final line feed that makes 35 breaks.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 35);
    EXPECT_EQ(text.back(), '}');
}

TEST(DocFormat, stored_documents_read_and_write_back_byte_for_byte)
{
    // Writing back what was read must give the same bytes, so merely loading and saving a current
    // document changes nothing on disk.
    for (auto name : { "fresh.json", "full.json" }) {
        std::string const stored = corpus(name);
        auto by_text = parse_session_state_doc(stored);
        ASSERT_TRUE(by_text) << name << ": " << by_text.error().message;
        EXPECT_EQ(write_session_state_doc(*by_text), stored) << name;
        auto by_tree = read_stored_session_state(stored);
        ASSERT_TRUE(by_tree) << name;
        // The text route and the stored route must also agree on the values, not just both
        // succeed.
        EXPECT_EQ(*by_tree, *by_text) << name;
    }
}

TEST(DocFormat, full_document_keeps_every_value)
{
    auto doc = parse_session_state_doc(corpus("full.json"));
    ASSERT_TRUE(doc);
    // The values sit at the edges of their types: an escaped quote and line feed, an empty string
    // that must not turn into null, the largest 32-bit page, an answer time of 0 that still counts
    // as answered, and the largest 64-bit token count.
    EXPECT_EQ(doc->conv_id, "conv \"quoted\"\n");
    EXPECT_EQ(doc->bug, "");
    EXPECT_EQ(doc->convgroup_next_page, 4294967295u);
    EXPECT_EQ(doc->gates.at(0).answered_at, 0);
    EXPECT_EQ(doc->usage->context_tokens, INT64_MAX);
    // The key of a metrics row and its step are separate values, and reading does not align them.
    EXPECT_EQ(doc->step_metrics.at("10").step, "4");
    EXPECT_EQ(doc->references.at(0).note, "");
    // The blanks around the hash are kept: reading does not trim.
    EXPECT_EQ(doc->commits.at(0).hash, " abc ");
}

TEST(DocFormat, replies_are_compact_and_events_sorted)
{
    auto doc = new_session_state_doc("c1", "T");
    // Keys are ordered as text, not as numbers: "10" comes before "2.1" because '1' sorts before
    // '2'.
    doc.phase_elapsed_ms = { { "2.1", 1 }, { "10", 2 } };
    std::string const compact = write_session_state_doc_compact(doc);
    // Replies keep the fixed field order of the document, with schema_version first and notes
    // last.
    EXPECT_TRUE(
        compact.starts_with(R"({"schema_version":12,"conv_id":"c1","created_at":"T","updated_at":"T","sujet":null,)"));
    EXPECT_NE(compact.find(R"("phase_elapsed_ms":{"10":2,"2.1":1})"), std::string::npos);
    EXPECT_TRUE(compact.ends_with(R"("references":[],"notes":[]})"));
    // The event goes through a tree whose keys are sorted, so the same document begins with "bug"
    // here.
    std::string const event = zv::json::write(session_state_doc_tree(doc));
    EXPECT_TRUE(event.starts_with(R"({"bug":null,"chrono_started_at":null,"commits":[],)")) << event;
}

TEST(DocFormat, old_versions_are_brought_forward)
{
    auto v5 = read_stored_session_state(corpus("v5_phase_number.json"));
    ASSERT_TRUE(v5);
    // A numeric phase from version 5 becomes text, 3 to "3", and the document is restamped as
    // version 12.
    EXPECT_EQ(v5->phase, "3");
    EXPECT_EQ(v5->schema_version, 12);
    auto v11 = read_stored_session_state(corpus("v11_phase_text.json"));
    ASSERT_TRUE(v11);
    // The phase of the version 11 sample is dropped, while the rest of the document still reads.
    EXPECT_EQ(v11->phase, std::nullopt);
    // Version 12 is the current one, so nothing is converted and a numeric phase makes the
    // document unreadable.
    EXPECT_FALSE(read_stored_session_state(corpus("v12_phase_number.json")));
    // Text reading migrates nothing.
    EXPECT_EQ(text_error(corpus("v5_phase_number.json")).substr(0, 44), "invalid type: integer `3`, expected a string");
}

TEST(DocFormat, unsupported_versions_and_shapes_are_no_document)
{
    std::string const fresh = corpus("fresh.json");
    auto with_version = [&](std::string const& v) {
        std::string text = fresh;
        // Replaces the first "12" in the text. That is the version because schema_version is the
        // first field, ahead of the dates, which could contain the same digits.
        text.replace(text.find("12"), 2, v);
        return text;
    };
    // Version 0 is below the range and 13 above it. 256 must not wrap round to 0 in eight bits,
    // and a float, a string or null is no version even when it spells 12.
    for (std::string v : { "0", "13", "256", "-1", "12.0", "\"12\"", "null" })
        EXPECT_FALSE(read_stored_session_state(with_version(v))) << v;
    for (std::string v : { "5", "11", "1" })
        EXPECT_TRUE(read_stored_session_state(with_version(v))) << v;
    // The array form is refused here, although the two underlying readers accept a document
    // written as an array.
    for (std::string text : { "[]", "\"x\"", "{}", "[12,\"c\",\"a\",\"b\"]" })
        EXPECT_FALSE(read_stored_session_state(text)) << text;
    auto phase_cases = { std::pair { "-1", true }, std::pair { "2.5", true } };
    for (auto [phase, readable] : phase_cases) {
        std::string text = with_version("7");
        // 13 is the length of "phase": null with its quotes and its space, so exactly that pair is
        // replaced.
        text.replace(text.find("\"phase\": null"), 13, std::string("\"phase\": ") + phase);
        auto doc = read_stored_session_state(text);
        ASSERT_EQ(doc.has_value(), readable) << phase;
        // In a version 7 document, a negative or fractional number is no usable phase. The
        // document is still readable and merely loses the value.
        EXPECT_EQ(doc->phase, std::nullopt);
    }
}

TEST(DocFormat, minimal_document_takes_the_defaults)
{
    auto doc = read_stored_session_state(corpus("minimal.json"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->conv_id, std::nullopt);
    // Apart from the two dates, the document read must equal a default-built one, which ties the
    // reader's defaults to those of the type.
    SessionStateDoc expected;
    expected.created_at = "a";
    expected.updated_at = "b";
    EXPECT_EQ(*doc, expected);
}

// One input with the outcome expected from each route. The two messages differ by the position at
// the end, or altogether where one route accepts what the other refuses.
struct ReadCase {
    std::string text;
    std::string text_message;
    std::string tree_message;
};

class ReadingRules : public ::testing::TestWithParam<ReadCase> { };

TEST_P(ReadingRules, give_the_reader_messages)
{
    auto const& c = GetParam();
    EXPECT_EQ(text_error(c.text), c.text_message);
    EXPECT_EQ(tree_error(c.text), c.tree_message);
}

std::string base(std::string extra)
{
    // Supplies the required fields, so a case fails on its extra part alone. The extra must begin
    // with a comma. The fixed part is 69 characters long, which is where the columns in the table
    // come from: ,"gates":null adds 13, so the error is reported at column 82, the end of the
    // value.
    return R"({"schema_version":12,"conv_id":null,"created_at":"a","updated_at":"b")" + extra + "}";
}

// The routes part in two places. A repeated known field is refused in text, but the tree has
// already merged the keys. Deep nesting in an unknown field is skipped in text, but exceeds the
// limit when a tree is built. Field names are case-sensitive, may contain escapes, and unknown
// ones may repeat. An explicit null is refused for a list or a flag, though leaving the field out
// is fine. -0 reads as a float and so is no integer. In array form four elements are enough,
// because the later fields have defaults.
INSTANTIATE_TEST_SUITE_P(Table, ReadingRules,
    ::testing::Values(ReadCase { corpus("duplicate_sujet.json"), "duplicate field `sujet` at line 1 column 91", "ok" },
        ReadCase { corpus("deep_unknown.json"), "ok", "recursion limit exceeded at line 1 column 203" },
        ReadCase { R"({"Schema_Version":12,"created_at":"a","updated_at":"b"})",
            "missing field `schema_version` at line 1 column 55", "missing field `schema_version`" },
        ReadCase { base(R"(,"su\u0065jet":"x","x":1,"x":2)"), "ok", "ok" },
        ReadCase { base(R"(,"gates":null)"), "invalid type: null, expected a sequence at line 1 column 82",
            "invalid type: null, expected a sequence" },
        ReadCase { base(R"(,"phase_active_now":null)"), "invalid type: null, expected a boolean at line 1 column 93",
            "invalid type: null, expected a boolean" },
        ReadCase { "[12]", "invalid length 1, expected struct SessionStateDoc with 34 elements at line 1 column 4",
            "invalid length 1, expected struct SessionStateDoc with 34 elements" },
        ReadCase { "[12,null,\"a\"]",
            "invalid length 3, expected struct SessionStateDoc with 34 elements at line 1 column 13",
            "invalid length 3, expected struct SessionStateDoc with 34 elements" },
        ReadCase { "[12,null,\"a\",\"b\"]", "ok", "ok" },
        ReadCase { "[]", "invalid length 0, expected struct SessionStateDoc with 34 elements at line 1 column 2",
            "invalid length 0, expected struct SessionStateDoc with 34 elements" },
        ReadCase { R"({"schema_version":256})", "invalid value: integer `256`, expected u8 at line 1 column 21",
            "invalid value: integer `256`, expected u8" },
        ReadCase { R"({"schema_version":12.0})", "invalid type: floating point `12.0`, expected u8 at line 1 column 22",
            "invalid type: floating point `12.0`, expected u8" },
        ReadCase { R"({"schema_version":"12"})", "invalid type: string \"12\", expected u8 at line 1 column 22",
            "invalid type: string \"12\", expected u8" },
        ReadCase { base(R"(,"convgroup_page":4294967296)"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 97",
            "invalid value: integer `4294967296`, expected u32" },
        ReadCase { base(R"(,"phase_started_at":9223372036854775808)"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 108",
            "invalid value: integer `9223372036854775808`, expected i64" },
        ReadCase { base(R"(,"phase_started_at":-0)"),
            "invalid type: floating point `-0.0`, expected i64 at line 1 column 91",
            "invalid type: floating point `-0.0`, expected i64" },
        ReadCase { "\"doc\"", "invalid type: string \"doc\", expected struct SessionStateDoc at line 1 column 5",
            "invalid type: string \"doc\", expected struct SessionStateDoc" },
        ReadCase { "", "EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0" },
        ReadCase { corpus("trailing_text.json"), "trailing characters at line 37 column 3",
            "trailing characters at line 37 column 3" }));

TEST(DocFormat, too_long_array_form)
{
    std::string text = "[12,null,\"a\",\"b\"";
    // Adds positions 4 to 34 to the four already there, 35 in all and one more than the document
    // has fields. Each filler matches its field: a flag at 12, lists from 23 on except at 26 and
    // 29, and null elsewhere.
    for (int i = 4; i < 35; ++i)
        text += i == 12 ? ",false" : (i >= 23 && i != 26 && i != 29 ? ",[]" : ",null");
    text += "]";
    // Positions 10, 11, 14 and 29 are maps; fix them up.
    auto tree = zv::json::parse(text);
    ASSERT_TRUE(tree);
    auto& elements = tree->as_array();
    // The maps are set in the tree. After this each of the 34 positions holds an acceptable value,
    // so the length is the sole reason left to refuse.
    for (int i : { 10, 11, 14, 29 })
        elements[i] = zv::json::Object {};
    auto doc = deserialize_session_state_doc_value(*tree);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, "invalid length 35, expected fewer elements in array");
    // Removing the extra element leaves 34, and the same tree must now read.
    elements.pop_back();
    EXPECT_TRUE(deserialize_session_state_doc_value(*tree));
    // The tree is written out again to try the full array on the text route too, with a leading
    // blank that the reader has to skip.
    auto by_text = parse_session_state_doc(zv::json::write(*tree).insert(0, " "));
    EXPECT_TRUE(by_text) << by_text.error().message;
}

struct RecordCase {
    std::string json;
    std::string message; // "ok" when it reads
};

// Takes the tree route, which is why the expected messages below carry no line or column.
template<typename T> std::string read_record(std::string const& text)
{
    auto tree = zv::json::parse(text);
    if (!tree)
        return tree.error().message;
    auto v = zv::json::from_value<T>(*tree);
    return v ? "ok" : v.error().message;
}

TEST(Records, gates_todos_commits_references)
{
    EXPECT_EQ(read_record<GateRecord>(R"({"label":"q","opened_at":1})"), "ok");
    // The unknown "x" is dropped on the way through, and the optional fields that were absent are
    // written as null rather than left out.
    EXPECT_EQ(zv::json::to_text(*zv::json::from_text<GateRecord>(R"({"label":"q","opened_at":1,"x":{}})")),
        R"({"label":"q","kind":null,"opened_at":1,"answered_at":null,"choice":null})");
    // An array may stop after the last required field. Here that is opened_at, the third, so three
    // elements read while two fall short.
    EXPECT_EQ(read_record<GateRecord>(R"(["q",null,3])"), "ok");
    EXPECT_EQ(read_record<GateRecord>(R"(["q",null])"), "invalid length 2, expected struct GateRecord with 5 elements");
    EXPECT_EQ(read_record<GateRecord>(R"([])"), "invalid length 0, expected struct GateRecord with 5 elements");
    EXPECT_EQ(read_record<GateRecord>(R"({"label":"q","opened_at":1.0})"),
        "invalid type: floating point `1.0`, expected i64");
    EXPECT_EQ(read_record<GateRecord>(R"({"Label":"q","opened_at":1})"), "missing field `label`");
    // A time may be negative, but it must be written as an integer: 1.0 is refused above.
    EXPECT_EQ(read_record<GateRecord>(R"({"label":"q","opened_at":-1})"), "ok");
    EXPECT_EQ(read_record<GateRecord>("3"), "invalid type: integer `3`, expected struct GateRecord");
    EXPECT_EQ(read_record<TodoItem>(R"({"text":"t"})"), "missing field `done`");
    EXPECT_EQ(read_record<TodoItem>(R"({"text":"t","done":null})"), "invalid type: null, expected a boolean");
    EXPECT_EQ(read_record<TodoItem>(R"(["t"])"), "invalid length 1, expected struct TodoItem with 2 elements");
    EXPECT_EQ(read_record<CommitNote>(R"({"subject":"s"})"), "missing field `hash`");
    EXPECT_EQ(read_record<ReferenceNote>(R"(["p"])"), "ok");
    EXPECT_EQ(zv::json::to_text(*zv::json::from_text<ReferenceNote>(R"({"path":"p"})")), R"({"path":"p","note":null})");
}

TEST(Records, usage_snapshot_and_rounds)
{
    // A snapshot has no required field, so even an empty object reads. The cost is written as 0.0,
    // which marks it as a float, while the counters stay plain integers.
    EXPECT_EQ(zv::json::to_text(*zv::json::from_text<UsageSnapshot>("{}")),
        R"({"tok_in":0,"tok_out":0,"tok_cr":0,"tok_cw":0,"context_tokens":0,"cost_usd":0.0,"rounds":0,"updated_at":""})");
    // The empty array is accepted as well, unlike for a gate, because every field of a round has a
    // default.
    EXPECT_EQ(zv::json::to_text(*zv::json::from_text<UsageRoundRecord>("[]")),
        R"({"ts_ms":0,"request_id":null,"model":null,"tok_in":0,"tok_out":0,"tok_cr":0,"tok_cw":0,"context_tokens":0,"cost_usd":0.0,"duration_ms":null})");
    auto snapshot = zv::json::from_text<UsageSnapshot>("[10, 20]");
    ASSERT_TRUE(snapshot);
    // Array elements fill the fields in order, so 10 goes to tok_in and 20 to tok_out, and the
    // rest keep their defaults.
    EXPECT_EQ(snapshot->tok_out, 20);
    // A snapshot has eight fields, so the ninth element is one too many; a round has ten and fails
    // at eleven.
    EXPECT_EQ(
        read_record<UsageSnapshot>("[1,2,3,4,5,6,7,\"t\",9]"), "invalid length 9, expected fewer elements in array");
    EXPECT_EQ(read_record<UsageRoundRecord>("[0,null,null,1,2,3,4,5,6,7,8]"),
        "invalid length 11, expected fewer elements in array");
    // Numbers convert one way only: the integer 3 is taken as a cost and written back as 3.0, but
    // 3.0 is refused for an integer counter.
    EXPECT_EQ(zv::json::to_text(zv::json::from_text<UsageSnapshot>(R"({"cost_usd":3})")->cost_usd), "3.0");
    EXPECT_EQ(read_record<UsageSnapshot>(R"({"tok_in":3.0})"), "invalid type: floating point `3.0`, expected i64");
    // A default covers an absent field, not a null one: {} reads, while an explicit null is a type
    // error.
    EXPECT_EQ(read_record<UsageSnapshot>(R"({"updated_at":null})"), "invalid type: null, expected a string");
    EXPECT_EQ(read_record<UsageSnapshot>(R"({"rounds":null})"), "invalid type: null, expected i64");
    EXPECT_EQ(read_record<UsageSnapshot>(R"({"cost_usd":"1"})"), "invalid type: string \"1\", expected f64");
    EXPECT_EQ(tree_error(base(R"(,"usage":"x")")), "invalid type: string \"x\", expected struct UsageSnapshot");
    EXPECT_EQ(tree_error(base(R"(,"usage_rounds":[null])")), "invalid type: null, expected struct UsageRoundRecord");
}

TEST(Records, step_metric_rows)
{
    auto row = zv::json::from_text<StepMetricRow>(R"({"step":"2","opened_at":5,"extra":{"a":[1,[2]]}})");
    ASSERT_TRUE(row);
    std::string const written = zv::json::to_text(*row);
    // One colon per field gives 27. The unknown "extra" must be gone and no value may contain a
    // colon for the count to hold.
    EXPECT_EQ(std::count(written.begin(), written.end(), ':'), 27);
    EXPECT_EQ(read_record<StepMetricRow>("{}"), "missing field `step`");
    EXPECT_EQ(read_record<StepMetricRow>(R"({"step":"2"})"), "missing field `opened_at`");
    // The duration has a default and may be left out, but null is not accepted in its place.
    EXPECT_EQ(read_record<StepMetricRow>(R"({"step":"2","opened_at":1,"duration_ms":null})"),
        "invalid type: null, expected i64");
    EXPECT_EQ(read_record<StepMetricRow>(R"({"step":"2","opened_at":1,"tok_in_end":3.5})"),
        "invalid type: floating point `3.5`, expected i64");
    EXPECT_EQ(
        read_record<StepMetricRow>(R"(["2"])"), "invalid length 1, expected struct StepMetricRow with 27 elements");
    EXPECT_EQ(read_record<StepMetricRow>(R"(["2",1])"), "ok");
    auto cost = zv::json::from_text<StepMetricRow>(R"({"step":"2","opened_at":1,"cost_usd_end":3})");
    EXPECT_NE(zv::json::to_text(*cost).find(R"("cost_usd_end":3.0)"), std::string::npos);
    StepMetricRow infinite { "2", 1 };
    // JSON has no notation for infinity, so the value cannot survive the round trip and must come
    // back as absent, without making the row unreadable.
    infinite.cost_usd_delta = std::numeric_limits<double>::infinity();
    auto back = zv::json::from_text<StepMetricRow>(zv::json::to_text(infinite));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->cost_usd_delta);
    EXPECT_EQ(tree_error(base(R"(,"step_metrics":null)")), "invalid type: null, expected a map");
    auto twice = parse_session_state_doc(base(R"(,"step_metrics":{"3":["3",1],"3":["3",2]})"));
    ASSERT_TRUE(twice) << twice.error().message;
    // In a map the last of two equal keys wins, here the row opened at 2. That differs from a
    // repeated field of a record, which the text route refuses.
    EXPECT_EQ(twice->step_metrics.at("3").opened_at, 2);
}

TEST(Records, heavy_tool_result_meta)
{
    std::string const whole
        = R"({"timestamp_ms":1,"timestamp":"t","tool":"x","chars":-1,"approx_tokens":0,"bypassed":true,"result_path":"p","input_preview":"{}","result_preview":"r"})";
    EXPECT_EQ(read_record<HeavyToolResultMeta>(whole), "ok");
    EXPECT_EQ(read_record<HeavyToolResultMeta>(R"({"timestamp_ms":1})"), "missing field `timestamp`");
    // With several fields missing, the first in field order is the one named: timestamp_ms for an
    // empty object, and timestamp once that one is given.
    EXPECT_EQ(read_record<HeavyToolResultMeta>("{}"), "missing field `timestamp_ms`");
    // A wrong type is reported as soon as it is met, ahead of the fields that are missing from the
    // same object.
    EXPECT_EQ(
        read_record<HeavyToolResultMeta>(R"({"chars":12.0})"), "invalid type: floating point `12.0`, expected i64");
    EXPECT_EQ(read_record<HeavyToolResultMeta>(R"({"bypassed":"true"})"),
        "invalid type: string \"true\", expected a boolean");
    // None of the nine fields is optional, so the array form has to be complete.
    EXPECT_EQ(read_record<HeavyToolResultMeta>(R"([1,"t","x",1,1,true,"p","i"])"),
        "invalid length 8, expected struct HeavyToolResultMeta with 9 elements");
    EXPECT_EQ(read_record<HeavyToolResultMeta>(R"([1,"t","x",1,1,true,"p","i","r"])"), "ok");
    // Read from text rather than from a tree, so the repeated field is still visible and can be
    // refused.
    auto dup = zv::json::from_text<HeavyToolResultMeta>(R"({"tool":"a","tool":"b"})");
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().message.starts_with("duplicate field `tool`"));
}

TEST(HandoverPlan, reading)
{
    std::string const plan
        = R"({"schema_version":1,"plan_id":"g","revision":18446744073709551615,"sections":{"context":"c","completed":"d","remaining":"r","notes":1},"created_at":"a","updated_at":"b"})";
    // Blank space after the plan is accepted, while further text such as {} is refused below. The
    // unknown "notes" inside the sections is ignored.
    auto read = parse_handover_plan_doc(plan + "\n  ");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->validation);
    // The revision in the sample is 18446744073709551615, the largest unsigned 64-bit value, and
    // must not pass through a signed or floating type on the way.
    EXPECT_EQ(read->revision, UINT64_MAX);
    // Plans are read from text, so their errors end in a position; the checks below compare the
    // beginnings to stay clear of it.
    auto message = [](std::string text) {
        auto p = parse_handover_plan_doc(text);
        return p ? std::string("ok") : p.error().message;
    };
    EXPECT_TRUE(message(plan + " {}").starts_with("trailing characters"));
    EXPECT_EQ(message(R"([1,"g",2,["c","d","r"],null,"a","b"])"), "ok");
    EXPECT_TRUE(message(R"([1,"g",2,["c","d","r"],null,"a"])")
                    .starts_with("invalid length 6, expected struct HandoverPlanDoc with 7 elements"));
    // Sections and validation may be arrays inside the outer array. A validation starts with its
    // number, so the variant with "s" in front is refused for the type of that first element.
    EXPECT_EQ(message(R"([1,"g",2,["c","d","r"],[3,"s","v"],"a","b"])"), "ok");
    EXPECT_TRUE(message(R"([1,"g",2,["c","d","r"],["s",3,"v"],"a","b"])")
                    .starts_with("invalid type: string \"s\", expected u64"));
    // A repeated field counts even when both values are null, and it is reported before the fields
    // that are missing.
    EXPECT_TRUE(message(R"({"validation":null,"validation":null})").starts_with("duplicate field `validation`"));
    EXPECT_TRUE(message(R"({"revision":1.0})").starts_with("invalid type: floating point `1.0`, expected u64"));
    EXPECT_TRUE(message(R"({"revision":-1})").starts_with("invalid value: integer `-1`, expected u64"));
    EXPECT_TRUE(
        message(R"({"sections":null})").starts_with("invalid type: null, expected struct HandoverPlanSections"));
    // "Plan_id" with a capital is an unknown field, so the plan has no plan_id, although the other
    // required fields are present.
    EXPECT_TRUE(message(
        R"({"Plan_id":"x","schema_version":1,"revision":1,"sections":["a","b","c"],"created_at":"","updated_at":""})")
                    .starts_with("missing field `plan_id`"));
    EXPECT_TRUE(message("").starts_with("EOF while parsing a value"));
}

} // namespace

#include <session_state/session_list_row.hpp>

namespace {

TEST(SessionListRows, put_slot_first_then_the_document)
{
    // One row without a slot and one in slot 3 cover both forms: a missing slot is written as null
    // and not left out.
    std::vector<SessionListRow> rows { { std::nullopt, false, new_session_state_doc("c", "T") },
        { 3, true, new_session_state_doc("d", "T") } };
    std::string const text = zv::json::to_text(rows);
    // The document's fields follow slot and slot_open at the same level instead of being nested
    // under a key of their own.
    EXPECT_TRUE(text.starts_with(R"([{"slot":null,"slot_open":false,"schema_version":12,"conv_id":"c",)")) << text;
    EXPECT_NE(text.find(R"({"slot":3,"slot_open":true,"schema_version":12,"conv_id":"d",)"), std::string::npos);
    EXPECT_EQ(zv::json::to_text(std::vector<SessionListRow> {}), "[]");
}

} // namespace
