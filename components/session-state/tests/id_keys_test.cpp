// Every store keyed by a conversation id keeps two ids apart, whatever the ids hold.
#include "command_fixture.hpp"

#include <session_state/handover_plan.hpp>

using namespace zv::session_state;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Drives the stores mostly through the command layer: note, notes_of and heavy send a request and
// read its reply. Only plan works without a command, building a document in memory that the test
// saves itself.
class IdKeys : public zv::session_state::testing::CommandFixture {
protected:
    json note(std::string const& conv, std::string const& text)
    {
        return reply("session_state_update",
            { { "convId", conv }, { "op", { { "operation", "add_note" }, { "text", text } } } });
    }
    // A reply without a state yields an empty array, so callers can compare against json::array()
    // in both cases. The conv_id check catches a document of the other id even when its notes
    // happen to match.
    json notes_of(std::string const& conv)
    {
        auto read = reply("session_state_read", { { "convId", conv } });
        if (!read.contains("state"))
            return json::array();
        EXPECT_EQ(read["state"]["conv_id"], conv);
        return read["state"]["notes"];
    }
    HandoverPlanDoc plan(std::string const& id, std::string const& context)
    {
        HandoverPlanDoc doc;
        doc.schema_version = 1;
        doc.plan_id = id;
        doc.revision = 1;
        doc.sections.context = context;
        doc.created_at = doc.updated_at = "2025-01-01T00:00:00Z";
        return doc;
    }
    // The stored result is the conversation id itself, so reading the file back tells whose result
    // it holds.
    std::string heavy(std::string const& conv)
    {
        json args = { { "convId", conv }, { "tool", "read_file" }, { "input", json::object() }, { "result", conv },
            { "chars", 1 }, { "approxTokens", 1 }, { "bypassed", false } };
        return reply("session_state_record_heavy_tool", args)["result_path"];
    }
};

// The ids of a pair differ only where a name made from them could merge: a dot against an
// underscore, the 65th character, a NUL byte. The last one needs the explicit length 2, since a
// plain literal would end at the NUL.
std::vector<std::pair<std::string, std::string>> const k_pairs {
    { "a.b", "a_b" },
    { std::string(64, 'k') + "1", std::string(64, 'k') + "2" },
    { std::string("x\0", 2), "x_" },
};

TEST_F(IdKeys, two_ids_never_share_a_document_a_plan_or_results)
{
    for (auto const& [first, second] : k_pairs) {
        // Dumped as JSON so that the NUL byte shows up as an escape in the failure text.
        SCOPED_TRACE(json(first).dump() + " / " + json(second).dump());
        note(first, "of first");
        note(second, "of second");
        EXPECT_EQ(notes_of(first), json::array({ "of first" }));
        EXPECT_EQ(notes_of(second), json::array({ "of second" }));

        // Both plans are saved before either is loaded; a shared file would then hold "second
        // plan" for both ids.
        ASSERT_TRUE(save_handover_plan(store(), plan(first, "first plan")));
        ASSERT_TRUE(save_handover_plan(store(), plan(second, "second plan")));
        EXPECT_EQ(load_handover_plan(store(), first)->sections.context, "first plan");
        EXPECT_EQ(load_handover_plan(store(), second)->sections.context, "second plan");

        auto const first_result = heavy(first);
        auto const second_result = heavy(second);
        // Clearing the first id has to take its result file and notes along, while the second id
        // keeps both.
        EXPECT_EQ(reply("session_state_clear", { { "convId", first } })["is_error"], false);
        EXPECT_FALSE(fs::exists(first_result));
        EXPECT_EQ(slurp(second_result), second);
        EXPECT_EQ(notes_of(first), json::array());
        EXPECT_EQ(notes_of(second), json::array({ "of second" }));
    }
}

TEST_F(IdKeys, files_under_the_old_shared_name_are_still_found_and_never_given_to_another_id)
{
    // "a.b" stored by an earlier version under the name "a_b" now owns.
    auto old = fresh("a.b");
    old.notes = { "old" };
    put(old, "a.b");
    // Saving under the current name and then renaming gives the old layout, with a content that
    // still names "a.b".
    fs::rename(*store().session_state_file_path("a.b"), state_dir() / "session_state__a_b.json");
    ASSERT_TRUE(save_handover_plan(store(), plan("a.b", "old plan")));
    fs::rename(*handover_plan_path(store(), "a.b"), state_dir() / "handover_plans" / "handover_plan__a_b.json");

    EXPECT_EQ(notes_of("a.b"), json::array({ "old" }));
    EXPECT_EQ(load_handover_plan(store(), "a.b")->sections.context, "old plan");
    // The file now bears the name that "a_b" asks for, so the name alone must not decide: the
    // document inside belongs to "a.b".
    EXPECT_EQ(notes_of("a_b"), json::array());
    EXPECT_FALSE(load_handover_plan(store(), "a_b"));

    // The plain id's first write moves the old document and plan to their own names.
    note("a_b", "new");
    ASSERT_TRUE(save_handover_plan(store(), plan("a_b", "new plan")));
    EXPECT_EQ(notes_of("a_b"), json::array({ "new" }));
    EXPECT_EQ(notes_of("a.b"), json::array({ "old" }));
    EXPECT_EQ(load_handover_plan(store(), "a.b")->sections.context, "old plan");
    EXPECT_EQ(load_handover_plan(store(), "a_b")->sections.context, "new plan");

    // A document under its old name is moved to the new one by its next write.
    auto cut = fresh(std::string(70, 'z'));
    cut.notes = { "long" };
    put(cut, cut.conv_id.value());
    auto const legacy = *store().legacy_session_state_file_path(*cut.conv_id);
    fs::rename(*store().session_state_file_path(cut.conv_id), legacy);
    note(*cut.conv_id, "more");
    // The earlier note comes first, which shows that the update loaded the document from its old
    // name instead of starting an empty one.
    EXPECT_EQ(notes_of(*cut.conv_id), json::array({ "long", "more" }));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(*store().session_state_file_path(cut.conv_id)));
}

} // namespace
