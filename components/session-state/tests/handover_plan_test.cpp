/*
 * Runs the handover plan commands against stored conversation documents and holds the replies, the
 * events and the plan files against each other. The conversations of a group share one plan, kept
 * as a file in the `handover_plans` folder and named from the plan id. `initialize` creates it at
 * revision 1; the other two operations must name the current revision, which a changed section
 * raises and a validation leaves alone. A refusal by the plan's own rules is a reply with
 * `is_error`, while an unreadable `op` or a failed write fails the command itself. The documents
 * must be stored before a command runs, because the plan id is worked out from them.
 */
#include "command_fixture.hpp"

#include <session_state/handover_plan.hpp>

using namespace zv::session_state;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Adds to the command fixture a ready group, a shortcut for plan updates and a filter on events.
// Tests that compare file bytes or field order go past these helpers to `slurp` and `call`.
class HandoverPlans : public zv::session_state::testing::CommandFixture {
protected:
    // Two conversations of one group: A handed over to B.
    void group_of_two()
    {
        // Both documents carry the same member list. The last member names the plan, so calls from
        // A and from B both reach `handover_plan__B.json`.
        for (auto id : { "A", "B" }) {
            auto doc = fresh(id);
            doc.convgroup_id = "A";
            doc.convgroup_members = { "A", "B" };
            put(doc, id);
        }
    }
    // Passes the conversation id exactly as given, so a test can send " A " with its spaces and
    // see how the command treats them.
    json update(std::string const& conv, json const& op)
    {
        return reply("handover_plan_update", { { "convId", conv }, { "op", op } });
    }
    // Events of other names are dropped, so a count of zero means that no plan change was
    // announced, not that nothing at all was. The step loop below relies on each call giving only
    // what came since the previous one.
    std::vector<std::pair<std::string, json>> plan_events()
    {
        std::vector<std::pair<std::string, json>> out;
        for (auto& e : take_events()) {
            if (e.first == "handover-plan-changed")
                out.push_back(std::move(e));
        }
        return out;
    }
};

// The steps share one plan and build on each other, so their order matters: absent, initialized at
// v1, validated at v1, then edited to v2. Moving a step changes the revision its expected text
// must quote.
TEST_F(HandoverPlans, operations_in_turn_answer_their_texts_and_announce_only_writes)
{
    group_of_two();
    struct Step {
        std::string conv;
        json op;
        bool is_error;
        std::string content;
        bool changed;
    };
    // Sent three times with different outcomes: refused while no plan exists, then twice accepted
    // as unchanged because the section already holds "ctx". The last time comes after the
    // validation and must leave that in place too.
    json const ctx_v1 = { { "operation", "update_section" }, { "section", "context" }, { "value", "ctx" },
        { "expected_revision", 1 } };
    // Two steps use padded ids. " B " is still recognised as the target and may not validate its
    // own plan, while " A " may. The array form of `validate` gives the operation's name first and
    // its fields after it, in order.
    std::vector<Step> const steps {
        { "A", { { "operation", "validate" }, { "expected_revision", 1 } }, true, "document de passation absent",
            false },
        { "B", ctx_v1, true, "document absent ; initialise-le d’abord", false },
        { "B", { { "operation", "initialize" }, { "context", "ctx" }, { "completed", "" }, { "remaining", "r" } },
            false, "document de passation initialisé en v1", true },
        { "A", { { "operation", "initialize" }, { "context", "x" }, { "completed", "y" }, { "remaining", "z" } }, true,
            "document déjà initialisé en v1 ; utilise update_section", false },
        // A stale revision is told before an unknown section.
        { "B",
            { { "operation", "update_section" }, { "section", "Context" }, { "value", "x" },
                { "expected_revision", 2 } },
            true, "révision obsolète : attendue v2, actuelle v1", false },
        { "B",
            { { "operation", "update_section" }, { "section", "Context" }, { "value", "x" },
                { "expected_revision", 1 } },
            true, "section inconnue : context|completed|remaining", false },
        { "B", ctx_v1, false, "section context inchangée ; document v1", false },
        { "A", { { "operation", "validate" }, { "expected_revision", 0 } }, true,
            "validation refusée : v0 demandée, v1 actuelle", false },
        { " B ", { { "operation", "validate" }, { "expected_revision", 1 } }, true,
            "validation refusée : la conversation cible ne valide pas son propre plan", false },
        { " A ", json::array({ "validate", 1 }), false, "document v1 validé", true },
        { "B", ctx_v1, false, "section context inchangée ; document v1", false },
        { "B",
            { { "operation", "update_section" }, { "section", "remaining" }, { "value", "r2" },
                { "expected_revision", 1 } },
            false, "section remaining mise à jour ; document v2", true },
    };
    for (auto const& step : steps) {
        // The file's bytes are taken before and after the command, so a step that answers
        // correctly but alters the plan on disk is caught. For the first steps there is no file
        // yet, and both reads must agree on that.
        auto const before = slurp(state_dir() / "handover_plans" / "handover_plan__B.json");
        auto const answer = update(step.conv, step.op);
        SCOPED_TRACE(step.content);
        EXPECT_EQ(answer["is_error"], step.is_error);
        EXPECT_EQ(answer["content"], step.content);
        auto const events = plan_events();
        auto const after = slurp(state_dir() / "handover_plans" / "handover_plan__B.json");
        EXPECT_EQ(events.size(), step.changed ? 1u : 0u);
        EXPECT_EQ(before != after, step.changed);
        // The assertion stops the test before `events[0]` is read from an empty list. The
        // comparison is between sorted `json` objects, so it proves the content of the event but
        // not its field order.
        if (step.changed) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].second.dump(), json({ { "plan_id", "B" }, { "plan", answer["plan"] } }).dump());
        }
    }
    // A's validation was for v1. The edit that made v2 cleared it, so a validation does not carry
    // over to text that was changed after it.
    auto const last = reply("handover_plan_read", { { "convId", "A" } });
    EXPECT_EQ(last["content"], "document de passation v2");
    EXPECT_EQ(last["plan"]["validation"], nullptr);
    EXPECT_EQ(last["plan"]["sections"], json({ { "context", "ctx" }, { "completed", "" }, { "remaining", "r2" } }));
}

// Compares raw text, because `nlohmann::json` sorts its keys and would hide a changed order. The
// reply is compact and the file is indented by two spaces with no newline at the end, but both
// must list the fields in the same order.
TEST_F(HandoverPlans, replies_and_files_keep_the_field_order)
{
    group_of_two();
    auto none = call("handover_plan_read", R"({"convId":"B"})");
    EXPECT_EQ(none.payload, R"({"is_error":true,"content":"document de passation absent"})");
    update("B", { { "operation", "initialize" }, { "context", "c" }, { "completed", "d" }, { "remaining", "r" } });
    auto read = call("handover_plan_read", R"({"convId":"A"})");
    std::string const plan_text = slurp(state_dir() / "handover_plans" / "handover_plan__B.json");
    ASSERT_TRUE(read.payload.starts_with(
        R"({"is_error":false,"content":"document de passation v1","plan":{"schema_version":1,"plan_id":"B","revision":1,"sections":{"context":"c","completed":"d","remaining":"r"},"validation":null,"created_at":")"))
        << read.payload;
    EXPECT_TRUE(plan_text.starts_with("{\n  \"schema_version\": 1,\n  \"plan_id\": \"B\",\n")) << plan_text;
    EXPECT_TRUE(plan_text.ends_with("}"));
    auto plan = parse_handover_plan_doc(plan_text);
    ASSERT_TRUE(plan);
    // A new plan takes the same time for both stamps.
    EXPECT_EQ(plan->created_at, plan->updated_at);
}

// With the group in place, the text of `op` is what each case is refused for. In the array form
// the lengths leave out the operation's name: `["validate"]` counts as 0 and
// `["initialize","a","b","c","d"]` as 4. Too few elements name the variant in the message, too
// many do not. Numbers are not converted: `2.0` and `"2"` are wrong types, `-1` is a wrong value.
TEST_F(HandoverPlans, reader_refusals_are_argument_errors)
{
    group_of_two();
    std::string const prefix = "invalid args `op` for command `handover_plan_update`: ";
    std::vector<std::pair<std::string, std::string>> const cases {
        { R"({"operation":"initialize","context":"a","completed":"b"})", "missing field `remaining`" },
        { R"({"operation":"update_section","value":"x"})", "missing field `section`" },
        { R"({"operation":"validate","expected_revision":"2"})", "op.expected_revision: invalid type: string \"2\", expected u64" },
        { R"({"operation":"validate","expected_revision":2.0})", "op.expected_revision: invalid type: floating point `2.0`, expected u64" },
        { R"({"operation":"validate","expected_revision":-1})", "op.expected_revision: invalid value: integer `-1`, expected u64" },
        { R"({"operation":"validate"})", "missing field `expected_revision`" },
        { R"(["validate"])", "invalid length 0, expected struct variant HandoverPlanOp::Validate with 1 element" },
        { R"(["validate",1,2])", "invalid length 2, expected 1 element in sequence" },
        { R"(["update_section","context"])",
            "invalid length 1, expected struct variant HandoverPlanOp::UpdateSection with 3 elements" },
        { R"(["initialize","a","b","c","d"])", "invalid length 4, expected 3 elements in sequence" },
        { R"({"operation":"Validate"})",
            "unknown variant `Validate`, expected one of `initialize`, `update_section`, `validate`" },
        { R"({"operation":1})", "invalid type: integer `1`, expected variant identifier" },
        { R"({})", "missing field `operation`" },
        { R"("validate")", "invalid type: string \"validate\", expected internally tagged enum HandoverPlanOp" },
    };
    for (auto const& [op, text] : cases) {
        auto answer = call("handover_plan_update", R"({"convId":"B","op":)" + op + "}");
        EXPECT_FALSE(answer.ok) << op;
        EXPECT_EQ(answer.payload, prefix + text) << op;
    }
    // Not even the folder may appear: the arguments are refused before anything is prepared for
    // writing.
    EXPECT_FALSE(fs::exists(state_dir() / "handover_plans"));
    EXPECT_TRUE(plan_events().empty());
}

// The plan id is the last member, kept as stored, spaces included. With no members, or a blank
// last one, the group id takes its place: { "blank", "  " } in G2 gives "G2". A conversation
// missing from a list that has members is refused, but an empty list refuses nobody.
TEST_F(HandoverPlans, plan_ids_come_from_the_group)
{
    struct Case {
        std::string name;
        std::optional<std::string> group_id;
        std::vector<std::string> members;
        std::string conv;
        std::string expected; // the plan id, or the refusal text
        bool refused;
    };
    std::vector<Case> const cases {
        { "no document", std::nullopt, {}, "ghost", "aucun session_state pour ghost", true },
        { "no group", std::nullopt, {}, "solo", "aucun document de passation : conversation hors convgroup", true },
        { "not a member", "G", { "P", "Q" }, "out", "conversation absente de son convgroup", true },
        { "group id only", "G", {}, "lone", "G", false },
        { "blank last member", "G2", { "blank", "  " }, "blank", "G2", false },
        { "last member as stored", "G3", { "m1", " m2 " }, "m1", " m2 ", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // "ghost" never gets a document, which is what its refusal is about.
        if (c.conv != "ghost") {
            auto doc = fresh(c.conv);
            doc.convgroup_id = c.group_id;
            doc.convgroup_members = c.members;
            put(doc, c.conv);
        }
        for (auto const& command : { "handover_plan_read", "handover_plan_update" }) {
            json args = { { "convId", c.conv } };
            if (std::string(command) == "handover_plan_update")
                args["op"]
                    = { { "operation", "initialize" }, { "context", "" }, { "completed", "" }, { "remaining", "" } };
            auto const answer = reply(command, args);
            if (c.refused) {
                // The whole reply is compared, so a refusal must not carry a `plan` field. Both
                // commands have to refuse with the same text, since they find the plan by the same
                // rule.
                EXPECT_EQ(answer, json({ { "is_error", true }, { "content", c.expected } })) << command;
            } else if (std::string(command) == "handover_plan_update") {
                EXPECT_EQ(answer["plan"]["plan_id"], c.expected);
            }
        }
    }
    EXPECT_TRUE(fs::exists(state_dir() / "handover_plans" / "handover_plan__G.json"));
    EXPECT_TRUE(fs::exists(state_dir() / "handover_plans" / "handover_plan__G2.json"));
    // The name is asked from the function because the spaces in " m2 " do not pass into a file
    // name unchanged.
    EXPECT_TRUE(fs::exists(state_dir() / "handover_plans" / handover_plan_file_name(" m2 ")));
}

// By the member list the plan id would be "B", but a plan stored under the group id is still used
// when B has none and A, the other member, validated it. Edits then stay in that file: v3 becomes
// v4 under "G" and no file for B is made.
TEST_F(HandoverPlans, an_old_group_plan_serves_only_its_own_source)
{
    for (auto id : { "A", "B" }) {
        auto doc = fresh(id);
        doc.convgroup_id = "G";
        doc.convgroup_members = { "A", "B" };
        put(doc, id);
    }
    HandoverPlanDoc old { 1, "G", 3, { "c", "d", "r" }, HandoverPlanValidation { 3, "A", "t" }, "t0", "t1" };
    ASSERT_TRUE(save_handover_plan(store(), old));

    auto read = reply("handover_plan_read", { { "convId", "B" } });
    EXPECT_EQ(read["content"], "document de passation v3");
    EXPECT_EQ(read["plan"]["plan_id"], "G");
    auto changed = update("B",
        { { "operation", "update_section" }, { "section", "context" }, { "value", "n" }, { "expected_revision", 3 } });
    EXPECT_EQ(changed["content"], "section context mise à jour ; document v4");
    EXPECT_EQ(load_handover_plan(store(), "G")->revision, 4u);
    EXPECT_FALSE(fs::exists(state_dir() / "handover_plans" / "handover_plan__B.json"));

    // Validated by another conversation, the old plan is not this handover's.
    old.revision = 4;
    old.validation = HandoverPlanValidation { 4, "Z", "t" };
    ASSERT_TRUE(save_handover_plan(store(), old));
    EXPECT_EQ(reply("handover_plan_read", { { "convId", "B" } })["content"], "document de passation absent");
    // `initialize` would be refused if the plan under "G" still counted. It succeeds and creates
    // B's own plan instead.
    auto created
        = update("B", { { "operation", "initialize" }, { "context", "" }, { "completed", "" }, { "remaining", "" } });
    EXPECT_EQ(created["plan"]["plan_id"], "B");
    EXPECT_TRUE(fs::exists(state_dir() / "handover_plans" / "handover_plan__B.json"));
}

TEST_F(HandoverPlans, file_names_are_made_safe_and_never_shared)
{
    EXPECT_EQ(handover_plan_file_name("G-2_b"), "handover_plan__G-2_b.json");
    // The prefix alone proves little, as the plain name for "a_b_c" begins the same way. The next
    // line is what shows that two ids which become alike once their characters are replaced still
    // get different files.
    EXPECT_TRUE(handover_plan_file_name("a/b.c").starts_with("handover_plan__a_b_c."));
    EXPECT_NE(handover_plan_file_name("a/b.c"), handover_plan_file_name("a_b_c"));
    // Long ids that differ only in length must stay apart as well, so shortening a name may not
    // merge them.
    EXPECT_NE(handover_plan_file_name(std::string(70, 'x')), handover_plan_file_name(std::string(71, 'x')));
    EXPECT_EQ(handover_plan_file_name("../é").find('/'), std::string::npos);
}

// The three texts lack a section, carry schema version 256, or break off early. Each must answer
// like a missing plan and not fail the command.
TEST_F(HandoverPlans, damaged_or_incomplete_files_read_as_absent)
{
    group_of_two();
    fs::create_directories(state_dir() / "handover_plans");
    auto const file = state_dir() / "handover_plans" / "handover_plan__B.json";
    for (std::string const& text :
        {
            std::string(
                R"({"schema_version":1,"plan_id":"B","revision":1,"sections":{"context":"","completed":""},"created_at":"","updated_at":""})"),
            std::string(
                R"({"schema_version":256,"plan_id":"B","revision":1,"sections":{"context":"","completed":"","remaining":""},"created_at":"","updated_at":""})"),
            std::string("{\"schema_version\":1,"),
        }) {
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the command reads it.
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_EQ(reply("handover_plan_read", { { "convId", "A" } })["content"], "document de passation absent")
            << text;
    }
    // Without `validation` and with a foreign key, the plan reads; the next write drops the key.
    std::ofstream(file, std::ios::binary)
        << R"({"schema_version":1,"plan_id":"B","revision":2,"sections":{"context":"c","completed":"","remaining":""},"created_at":"t","updated_at":"t","extra":1})";
    EXPECT_EQ(reply("handover_plan_read", { { "convId", "A" } })["content"], "document de passation v2");
    // A validation keeps revision 2 but rewrites the file from the fields the plan knows, which is
    // how `extra` disappears.
    update("A", { { "operation", "validate" }, { "expected_revision", 2 } });
    EXPECT_EQ(slurp(file).find("extra"), std::string::npos);
}

TEST_F(HandoverPlans, a_plan_that_cannot_be_written_fails_the_command_and_announces_nothing)
{
    group_of_two();
    {
        // A plain file takes the folder's name, so creating the folder fails whatever rights the
        // tests run with.
        std::ofstream(state_dir() / "handover_plans") << "not a folder";
    }
    auto answer = call("handover_plan_update",
        R"({"convId":"B","op":{"operation":"initialize","context":"","completed":"","remaining":""}})");
    EXPECT_FALSE(answer.ok);
    // Only the start of the message is compared; the system's own reason follows it and may differ
    // in wording.
    EXPECT_TRUE(answer.payload.starts_with("mkdir " + (state_dir() / "handover_plans").string() + ": "))
        << answer.payload;
    // The event may only follow a write that succeeded, otherwise listeners would be told of a
    // plan that is not on disk.
    EXPECT_TRUE(plan_events().empty());
}

} // namespace
