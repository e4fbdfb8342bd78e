/*
 * Exercises declarative JSON records: small types get a table through json_record, json_enum or
 * json_tagged, and the tests read and write them through it. tree_error parses to a tree and
 * converts that, while text_error converts straight from the text, so one input can be checked on
 * both paths. Messages are compared in full, position included, so a changed wording fails here.
 * The paths differ on duplicate fields, surplus array elements and ignored deep nesting, and the
 * cases pin those differences down.
 */
#include <core/json.hpp>

#include <gtest/gtest.h>

using namespace zv::json;

namespace {

// The shape of the shell-run argument record: two required fields, the rest may be left out.
struct Bash {
    std::string command;
    std::string project_path;
    std::optional<std::string> cwd;
    std::optional<uint64_t> timeout_ms;
    std::optional<std::string> conv_id;
    std::optional<std::string> id;
    std::optional<std::string> no_sandbox_nonce;
    std::optional<bool> promote_on_timeout;
    bool sandbox_network_classifier { true };
};

// The Tag argument only picks the overload; argument-dependent lookup can find this one because
// the namespace of a template argument counts. The order of the entries matters twice: the array
// form is read by position, so ["ls","/p"] fills command and project_path, and to_text writes in
// the same order.
auto json_record(Tag<Bash>)
{
    return record<Bash>("BashArgs",
        field("command", &Bash::command),
        field("project_path", &Bash::project_path),
        defaulted("cwd", &Bash::cwd),
        defaulted("timeout_ms", &Bash::timeout_ms),
        defaulted("conv_id", &Bash::conv_id),
        defaulted("id", &Bash::id),
        defaulted("no_sandbox_nonce", &Bash::no_sandbox_nonce),
        defaulted("promote_on_timeout", &Bash::promote_on_timeout),
        defaulted("sandbox_network_classifier", &Bash::sandbox_network_classifier, true));
}

struct Note {
    std::string hash;
    std::string subject;
};
auto json_record(Tag<Note>)
{
    // Error texts use the name given here, so a short Note is reported as struct CommitNote.
    return record<Note>("CommitNote", field("hash", &Note::hash), field("subject", &Note::subject));
}

// A stored document: an absent-is-none field, a defaulted list, a required stamp.
struct Doc {
    uint8_t schema_version { 0 };
    std::optional<std::string> conv_id;
    std::vector<Note> notes;
    uint64_t updated_at { 0 };
    bool phase_active_now { false };
    std::map<std::string, uint64_t> phase_elapsed_ms;
    int64_t delta { 0 };
    uint32_t page { 0 };
    double ratio { 0 };
};
// conv_id is declared with field, yet being optional it may be missing from an object. In the
// array form it still needs its slot: [1] is refused with length 1, the index of conv_id, while
// [1,null,[],4] passes since what follows updated_at is defaulted.
auto json_record(Tag<Doc>)
{
    return record<Doc>("Doc",
        field("schema_version", &Doc::schema_version),
        field("conv_id", &Doc::conv_id),
        defaulted("notes", &Doc::notes),
        field("updated_at", &Doc::updated_at),
        defaulted("phase_active_now", &Doc::phase_active_now),
        defaulted("phase_elapsed_ms", &Doc::phase_elapsed_ms),
        defaulted("delta", &Doc::delta),
        defaulted("page", &Doc::page),
        defaulted("ratio", &Doc::ratio));
}

struct Gap {
    uint64_t a { 0 };
    uint64_t b { 7 };
    uint64_t c { 0 };
};
auto json_record(Tag<Gap>)
{
    // b sits between two required fields, so an array that ends early has a defaulted slot to pass
    // over. Its fallback of 7 equals the member's initializer.
    return record<Gap>("Gap", field("a", &Gap::a), defaulted("b", &Gap::b, uint64_t { 7 }), field("c", &Gap::c));
}

// Gap again, declared in one line: the keys are the members' names.
struct GapByName {
    uint64_t a { 0 };
    uint64_t b { 7 };
    uint64_t c { 0 };
};
// The record name is passed as "Gap" so that the error texts can match those of Gap word for word.
ZV_JSON_RECORD_NAMED(GapByName, "Gap", ZV_JSON_FIELD(a), ZV_JSON_DEFAULTED(b, uint64_t { 7 }), ZV_JSON_FIELD(c));

struct SizedByName {
    uint64_t limit { 100 };
    std::optional<uint32_t> page;
};
// label changes the type name shown in errors from u64 to usize. skip_if_none drops the key when
// page is empty, where a plain optional field is written as null.
ZV_JSON_RECORD(SizedByName, ZV_JSON_DEFAULTED(limit, uint64_t { 100 }).label("usize"),
    ZV_JSON_FIELD(page).skip_if_none());

struct Sized {
    uint64_t limit { 100 };
};
auto json_record(Tag<Sized>)
{
    return record<Sized>("Sized", defaulted("limit", &Sized::limit, uint64_t { 100 }).label("usize"));
}

struct Shut {
    std::string name;
};
auto json_record(Tag<Shut>)
{
    return record<Shut>("Shut", field("name", &Shut::name)).closed();
}

enum class Kind3 { Verify, Require, Disable };
auto json_enum(Tag<Kind3>)
{
    return enumeration<Kind3>({ { "verify", Kind3::Verify }, { "require", Kind3::Require }, { "disable", Kind3::Disable } });
}
struct WithEnum {
    Kind3 mode { Kind3::Verify };
};
auto json_record(Tag<WithEnum>)
{
    return record<WithEnum>("WithEnum", field("mode", &WithEnum::mode));
}

struct AddTodo {
    std::string text;
};
auto json_record(Tag<AddTodo>)
{
    return record<AddTodo>("AddTodo", field("text", &AddTodo::text));
}
struct ClearAll { };
auto json_record(Tag<ClearAll>)
{
    return record<ClearAll>("ClearAll");
}
using Op = std::variant<AddTodo, ClearAll>;
// Names pair with the variant's alternatives by position: add_todo with AddTodo, clear_all with
// ClearAll. Reordering one list without the other would swap what the operation key selects.
auto json_tagged(Tag<Op>)
{
    return tagged<Op>("UpdateOp", "operation", { "add_todo", "clear_all" });
}

template<typename T>
std::string tree_error(std::string_view text)
{
    auto tree = parse(text);
    // The prefix keeps a syntax failure apart from a failed conversion, so a case shows which of
    // the two steps refused the input.
    if (!tree)
        return "PARSE: " + tree.error().message;
    // Conversion from a tree reports no line or column, unlike the errors of parse.
    auto r = from_value<T>(*tree);
    return r ? "OK" : r.error().message;
}

template<typename T>
std::string text_error(std::string_view text)
{
    auto r = from_text<T>(text);
    return r ? "OK" : r.error().message;
}

} // namespace

// Values that are present are checked before absent fields are reported: {"project_path":5} gives
// the type error though command is missing too. Key names are case-sensitive, so Command is
// ignored as unknown. For an optional field null means absent, but the defaulted bool refuses it,
// because a default covers only a missing key.
TEST(JsonRecord, ArgumentRecordErrorsFromATree)
{
    struct Case {
        char const* json;
        char const* error;
    } cases[] = {
        { "{}", "missing field `command`" },
        { R"({"command":"ls"})", "missing field `project_path`" },
        { "null", "invalid type: null, expected struct BashArgs" },
        { R"("ls")", "invalid type: string \"ls\", expected struct BashArgs" },
        { R"({"Command":"ls","foo":[1],"project_path":"/p"})", "missing field `command`" },
        { R"({"command":"ls","project_path":"/p","timeout_ms":-1})", "invalid value: integer `-1`, expected u64" },
        { R"({"command":"ls","project_path":"/p","timeout_ms":1.5})", "invalid type: floating point `1.5`, expected u64" },
        { R"({"command":"ls","project_path":"/p","timeout_ms":1000.0})", "invalid type: floating point `1000.0`, expected u64" },
        { R"({"command":"ls","project_path":"/p","timeout_ms":1e3})", "invalid type: floating point `1000.0`, expected u64" },
        { R"({"command":"ls","project_path":"/p","timeout_ms":"100"})", "invalid type: string \"100\", expected u64" },
        { R"({"project_path":5})", "invalid type: integer `5`, expected a string" },
        { R"({"timeout_ms":"x","command":1})", "invalid type: integer `1`, expected a string" },
        { R"({"command":"ls","project_path":"/p","sandbox_network_classifier":null})", "invalid type: null, expected a boolean" },
        { R"({"command":"ls","project_path":"/p","cwd":null})", "OK" },
        { R"(["ls","/p"])", "OK" },
        { R"(["ls"])", "invalid length 1, expected struct BashArgs with 9 elements" },
        { "[]", "invalid length 0, expected struct BashArgs with 9 elements" },
        { R"(["ls","/p",null,null,null,null,null,null,true,1])", "invalid length 10, expected fewer elements in array" },
        { R"(["ls","/p",null,-1,null,null,null,null,true,1])", "invalid value: integer `-1`, expected u64" },
    };
    // Array elements are converted before surplus ones are reported. Both ten-element rows are one
    // too long for the nine fields, but the one with -1 in the timeout_ms slot reports that value,
    // not the length.
    for (auto const& c : cases)
        EXPECT_EQ(tree_error<Bash>(c.json), c.error) << c.json;
}

TEST(JsonRecord, ArrayFormFillsDefaultsAndReadsLikeTheObjectForm)
{
    auto args = from_value<Bash>(*parse(R"(["ls","/p"])"));
    ASSERT_TRUE(args);
    EXPECT_EQ(args->command, "ls");
    EXPECT_FALSE(args->cwd);
    EXPECT_TRUE(args->sandbox_network_classifier);

    // One list mixes both forms: the first note is read by position, the second by key with its
    // unknown x ignored.
    auto doc = from_text<Doc>(R"({"schema_version":2,"notes":[["h1","s1"],{"hash":"h2","subject":"s2","x":1}],"updated_at":5})");
    ASSERT_TRUE(doc) << doc.error().message;
    ASSERT_EQ(doc->notes.size(), 2u);
    EXPECT_EQ(doc->notes[0].subject, "s1");
    EXPECT_EQ(doc->notes[1].hash, "h2");
    EXPECT_FALSE(doc->conv_id);
}

// A repeated updated_at is seen only by the text reader; parsing to a tree has already kept a
// single value. A tenth array element also differs: the tree path reports the length, 10, while
// the text reader stops after the ninth and finds the extra 9 at column 31 as trailing characters.
TEST(JsonRecord, StoredDocumentRulesInBothWaysOfReading)
{
    struct Case {
        char const* json;
        char const* tree;
        char const* text;
    } cases[] = {
        { R"({"Schema_Version":1,"updated_at":1})", "missing field `schema_version`", "missing field `schema_version` at line 1 column 35" },
        { R"({"schema_version":1,"updated_at":1,"x":1,"x":2})", "OK", "OK" },
        { R"({"schema_version":1,"updated_at":1,"updated_at":2})", "OK", "duplicate field `updated_at` at line 1 column 48" },
        { R"({"schema_version":1,"updated_at":1,"notes":null})", "invalid type: null, expected a sequence", "invalid type: null, expected a sequence at line 1 column 47" },
        { R"({"schema_version":1,"updated_at":1,"phase_active_now":null})", "invalid type: null, expected a boolean", "invalid type: null, expected a boolean at line 1 column 58" },
        { "[1]", "invalid length 1, expected struct Doc with 9 elements", "invalid length 1, expected struct Doc with 9 elements at line 1 column 3" },
        { "[1,null,[]]", "invalid length 3, expected struct Doc with 9 elements", "invalid length 3, expected struct Doc with 9 elements at line 1 column 11" },
        { "[1,null,[],4]", "OK", "OK" },
        { "[1,null,[],4,false,{},0,0,0.5,9]", "invalid length 10, expected fewer elements in array", "trailing characters at line 1 column 31" },
        { "[1,null,[],4,false,{},0,0,0.5,]", "PARSE: trailing comma at line 1 column 31", "trailing comma at line 1 column 31" },
        { R"({"schema_version":256,"updated_at":1})", "invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8 at line 1 column 21" },
        { R"({"schema_version":-1,"updated_at":1})", "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u8 at line 1 column 20" },
        { R"({"schema_version":12.0,"updated_at":1})", "invalid type: floating point `12.0`, expected u8", "invalid type: floating point `12.0`, expected u8 at line 1 column 22" },
        { R"({"schema_version":"12","updated_at":1})", "invalid type: string \"12\", expected u8", "invalid type: string \"12\", expected u8 at line 1 column 22" },
        { R"({"schema_version":1,"updated_at":1,"page":4294967296})", "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected u32 at line 1 column 52" },
        { R"({"schema_version":1,"updated_at":1,"delta":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 62" },
        { R"({"schema_version":1,"updated_at":1,"delta":-0})", "invalid type: floating point `-0.0`, expected i64", "invalid type: floating point `-0.0`, expected i64 at line 1 column 45" },
        { R"({"schema_version":1,"updated_at":1,"delta":18446744073709551616})", "invalid type: floating point `18446744073709552000.0`, expected i64", "invalid type: floating point `18446744073709552000.0`, expected i64 at line 1 column 63" },
        { R"("doc")", "invalid type: string \"doc\", expected struct Doc", "invalid type: string \"doc\", expected struct Doc at line 1 column 5" },
        { "", "PARSE: EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0" },
        { R"({"schema_version":1,"updated_at":1} {})", "PARSE: trailing characters at line 1 column 37", "trailing characters at line 1 column 37" },
        { "{\"schema_version\":1,\"updated_at\":1}\n", "OK", "OK" },
    };
    // For a bad number the column is that of its last digit: 256 takes up columns 19 to 21, so its
    // error says 21. A missing field is reported at the closing brace, column 35 in the first row.
    // 256, 4294967296 and 9223372036854775808 each lie one past the top of u8, u32 and i64.
    // 18446744073709551616 no longer fits 64 bits, so it becomes a float and fails as a type, not
    // as a value.
    for (auto const& c : cases) {
        EXPECT_EQ(tree_error<Doc>(c.json), c.tree) << c.json;
        EXPECT_EQ(text_error<Doc>(c.json), c.text) << c.json;
    }
}

TEST(JsonRecord, NumbersAndMapsKeepTheirRules)
{
    auto doc = from_text<Doc>(R"({"schema_version":1,"updated_at":1,"ratio":3,"phase_elapsed_ms":{"b":1,"a":2,"b":3}})");
    ASSERT_TRUE(doc) << doc.error().message;
    // An integer is accepted where a double is wanted, though 12.0 is refused where an integer is
    // wanted.
    EXPECT_EQ(doc->ratio, 3.0);
    // A repeated map key is no error, unlike a repeated record field: the last value, 3, replaces
    // the first.
    EXPECT_EQ(doc->phase_elapsed_ms.at("b"), 3u);
    EXPECT_EQ(to_text(doc->phase_elapsed_ms), R"({"a":2,"b":3})");

    // An escaped key names the same field.
    auto escaped = from_text<Note>(R"({"h\u0061sh":"x","subject":"y"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->hash, "x");
}

TEST(JsonRecord, ArrayLengthNamesTheFirstFieldThatIsNotDefaulted)
{
    // Slot 1 belongs to the defaulted b and is passed over, so reading stops at c, index 2, and
    // that index is reported as the length although the array holds one element.
    EXPECT_EQ(tree_error<Gap>("[1]"), "invalid length 2, expected struct Gap with 3 elements");
    EXPECT_EQ(tree_error<Note>(R"(["h"])"), "invalid length 1, expected struct CommitNote with 2 elements");
}

TEST(JsonRecord, IgnoredValuesHaveNoDepthLimitInText)
{
    // x is no field of Doc, so the text reader skips its value, and 500 levels is far over the 127
    // that parse allows.
    std::string deep = std::string(500, '[') + std::string(500, ']');
    std::string doc = R"({"x":)" + deep + R"(,"schema_version":1,"updated_at":1})";
    EXPECT_EQ(text_error<Doc>(doc), "OK");
    // The outer object is the first open container, so the 127th is the 126th bracket; five bytes
    // come before the brackets, which gives column 5 + 126 = 131.
    EXPECT_EQ(tree_error<Doc>(doc), "PARSE: recursion limit exceeded at line 1 column 131");
}

TEST(JsonRecord, LabelsClosedRecordsAndEnumerations)
{
    EXPECT_EQ(tree_error<Sized>(R"({"limit":-1})"), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(tree_error<Sized>(R"({"limit":2.5})"), "invalid type: floating point `2.5`, expected usize");
    EXPECT_EQ(tree_error<Shut>(R"({"name":"a","x":1})"), "unknown field `x`, expected `name`");

    struct Case {
        char const* json;
        char const* error;
    } cases[] = {
        { R"({"mode":"verify"})", "OK" },
        { R"({"mode":{"disable":null}})", "OK" },
        { R"({"mode":"Verify"})", "unknown variant `Verify`, expected one of `verify`, `require`, `disable`" },
        { R"({"mode":{"verify":1}})", "invalid type: integer `1`, expected unit" },
        { R"({"mode":{}})", "invalid value: map, expected map with a single key" },
        { R"({"mode":{"verify":null,"require":null}})", "invalid value: map, expected map with a single key" },
        { R"({"mode":3})", "invalid type: integer `3`, expected string or map" },
    };
    // A variant may be given as its name or as a map with that name as the sole key and null as
    // its value. An empty map and a two-key map fail alike, since neither names one variant.
    for (auto const& c : cases)
        EXPECT_EQ(tree_error<WithEnum>(c.json), c.error) << c.json;
    EXPECT_EQ(to_text(WithEnum { Kind3::Require }), R"({"mode":"require"})");
}

TEST(JsonRecord, TaggedEnumerations)
{
    struct Case {
        char const* json;
        char const* error;
    } cases[] = {
        { R"({"text":"t","operation":"add_todo"})", "OK" },
        { R"({"operation":"clear_all"})", "OK" },
        { R"({"text":"t"})", "missing field `operation`" },
        { R"({"operation":"nope"})", "unknown variant `nope`, expected `add_todo` or `clear_all`" },
        { R"({"operation":5})", "invalid type: integer `5`, expected variant identifier" },
        { R"({"operation":"add_todo"})", "missing field `text`" },
        { R"({"operation":"add_todo","text":1})", "invalid type: integer `1`, expected a string" },
        { "[]", "invalid type: sequence, expected internally tagged enum UpdateOp" },
    };
    // The operation key may stand after the members it governs, as in the first row. The remaining
    // members are then read by the chosen record's own table, which is where the missing text is
    // noticed.
    for (auto const& c : cases)
        EXPECT_EQ(tree_error<Op>(c.json), c.error) << c.json;
    EXPECT_EQ(text_error<Op>(R"({"operation":"add_todo"})"), "missing field `text` at line 1 column 24");
    EXPECT_EQ(to_text(Op { AddTodo { "t" } }), R"({"operation":"add_todo","text":"t"})");
    EXPECT_EQ(to_text(Op { ClearAll {} }), R"({"operation":"clear_all"})");
}

TEST(JsonRecord, WritesFieldsInDeclaredOrderAndNullForAbsent)
{
    Bash args;
    args.command = "ls";
    args.project_path = "/p";
    args.timeout_ms = 5;
    EXPECT_EQ(to_text(args), R"({"command":"ls","project_path":"/p","cwd":null,"timeout_ms":5,"conv_id":null,"id":null,"no_sandbox_nonce":null,"promote_on_timeout":null,"sandbox_network_classifier":true})");
    auto back = from_text<Bash>(to_text(args));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->cwd);
    EXPECT_EQ(back->timeout_ms, 5u);

    Doc doc;
    doc.notes = { { "h", "s" } };
    EXPECT_EQ(to_pretty_text(doc), "{\n  \"schema_version\": 0,\n  \"conv_id\": null,\n  \"notes\": [\n    {\n      \"hash\": \"h\",\n      \"subject\": \"s\"\n    }\n  ],\n  \"updated_at\": 0,\n  \"phase_active_now\": false,\n  \"phase_elapsed_ms\": {},\n  \"delta\": 0,\n  \"page\": 0,\n  \"ratio\": 0.0\n}");
}

TEST(JsonRecord, OneLineDeclarationReadsAndWritesAsTheSpelledOutTable)
{
    // Good and bad inputs are mixed, among them a missing c, a repeated a and an unknown z. Both
    // declarations have to fail with the same text, not just accept the same inputs.
    char const* inputs[] = { R"({"a":1,"c":3})", R"({"a":1,"b":2,"c":3})", "[1,2,3]", "[1]", R"({"a":1})",
        R"({"a":1,"a":2,"c":3})", R"({"a":"x","c":3})", R"({"c":3,"a":1,"z":[]})" };
    for (auto const* in : inputs) {
        EXPECT_EQ(text_error<GapByName>(in), text_error<Gap>(in)) << in;
        EXPECT_EQ(tree_error<GapByName>(in), tree_error<Gap>(in)) << in;
        auto spelled = from_text<Gap>(in);
        auto one_line = from_text<GapByName>(in);
        if (spelled && one_line) {
            EXPECT_EQ(to_text(*one_line), to_text(*spelled)) << in;
        }
    }
    EXPECT_EQ(to_text(GapByName {}), R"({"a":0,"b":7,"c":0})");

    EXPECT_EQ(tree_error<SizedByName>(R"({"limit":-1})"), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(to_text(SizedByName {}), R"({"limit":100})");
    EXPECT_EQ(to_text(SizedByName { 5, 2 }), R"({"limit":5,"page":2})");
}

TEST(JsonRecord, SortedTextOfRecordsIsTheTextOfTheirTree)
{
    // Fields declared out of name order, records in a list, a map, an absent optional, a
    // skipped field, a tagged enumeration and an escaped text.
    Doc doc;
    doc.schema_version = 12;
    doc.notes = { { "h1", "s\"1" }, { "h2", "s2" } };
    doc.updated_at = 5;
    doc.phase_elapsed_ms = { { "b", 1 }, { "B", 2 }, { "a", 3 } };
    doc.delta = -3;
    doc.ratio = 0.25;
    // The tree is the reference: it keeps its keys sorted, so writing it gives the order
    // to_sorted_text must reach. That covers the nested notes and the map, where B sorts before a
    // by byte value.
    EXPECT_EQ(to_sorted_text(doc), write(to_value(doc)));
    // Pins the order itself, so the two sides cannot agree on a wrong one: conv_id leads although
    // schema_version is declared first.
    EXPECT_TRUE(to_sorted_text(doc).starts_with(R"({"conv_id":null,"delta":-3,"notes":[{"hash":"h1",)"));

    Bash args;
    args.command = "ls";
    args.project_path = "/p";
    EXPECT_EQ(to_sorted_text(args), write(to_value(args)));
    EXPECT_EQ(to_sorted_text(SizedByName { 5, std::nullopt }), R"({"limit":5})");
    EXPECT_EQ(to_sorted_text(SizedByName { 5, 2 }), R"({"limit":5,"page":2})");
    std::vector<Op> ops { AddTodo { "x" }, ClearAll {} };
    EXPECT_EQ(to_sorted_text(ops), write(to_value(ops)));
    EXPECT_EQ(to_sorted_text(ops), R"([{"operation":"add_todo","text":"x"},{"operation":"clear_all"}])");
}
