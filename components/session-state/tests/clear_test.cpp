/*
 * Checks what clearing a session state removes, what it refuses and what it announces, by running
 * the real commands and then looking at the replies, the files and the events. Most tests prepare
 * documents and heavy tool results, drain the events of that preparation with `take_events`, and
 * only then run the command under test. The last three provoke file system failures to pin down
 * which steps are already done when one of them fails.
 */
#include "command_fixture.hpp"
#include "frozen_folder.hpp"

#include <session_state/handover_plan.hpp>

using namespace zv::session_state;
using nlohmann::json;
using zv::session_state::testing::FrozenFolder;
namespace fs = std::filesystem;

namespace {

class Clearing : public zv::session_state::testing::CommandFixture {
protected:
    // Stores one small result through the real command, so that the file and the document's record
    // of it both exist. Without a conversation the file goes to the `global` folder, which the
    // tests below rely on.
    json record(std::optional<std::string> conv, std::string const& result)
    {
        json args = { { "tool", "t" }, { "input", json::object() }, { "result", result }, { "chars", 1 },
            { "approxTokens", 0 }, { "bypassed", false } };
        if (conv)
            args["convId"] = *conv;
        return reply("session_state_record_heavy_tool", args);
    }
    fs::path heavy(std::string const& folder) { return state_dir() / "heavy_tool_results" / folder; }
};

std::string const k_refused = "session_state_clear refusé : cette ke-fix est encore active et n'a pas de done_title. "
                              "Appelle d'abord ke_fix_finalize pour produire le rapport terminal et renommer la "
                              "conversation.";

TEST_F(Clearing, the_rule_for_an_unfinished_repair_session)
{
    // Clearing is refused when the phase holds text and the done title is missing or blank.
    // `ke_fix_mode` alone does not block it, as the last case shows.
    struct Case {
        std::string name;
        bool stored;
        std::optional<std::string> phase;
        std::optional<std::string> done_title;
        std::optional<std::string> ke_fix_mode;
        bool refused;
    };
    std::vector<Case> const cases {
        { "no document", false, {}, {}, {}, false },
        { "blank phase", true, "  ", {}, {}, false },
        { "phase and blank done title", true, "1.2a", "\t ", {}, true },
        { "phase without done title", true, "1.2a", {}, {}, true },
        { "phase and done title", true, "1.2a", "Fin", {}, false },
        { "repair mode without phase", true, {}, {}, "auto", false },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own conversation, so a document kept by a refusal cannot influence
        // the next one.
        std::string const id = "c" + std::to_string(n++);
        if (c.stored) {
            auto doc = fresh(id);
            doc.phase = c.phase;
            doc.done_title = c.done_title;
            doc.ke_fix_mode = c.ke_fix_mode;
            put(doc, id);
        }
        take_events();
        json const accepted_preflight = { { "is_error", false }, { "content", "session_state_clear autorisé" } };
        json const refused = { { "is_error", true }, { "content", k_refused } };
        // The preflight must give the same verdict as the clear itself, with the same refusal
        // text, and must send no event.
        EXPECT_EQ(
            reply("session_state_clear_preflight", { { "convId", id } }), c.refused ? refused : accepted_preflight);
        EXPECT_TRUE(take_events().empty());
        EXPECT_EQ(reply("session_state_clear", { { "convId", id } }),
            c.refused ? refused : json({ { "is_error", false }, { "content", "session_state purgé" } }));
        auto events = take_events();
        // The document survives only a refusal. The case without a document also ends with none
        // stored, and its clear still succeeds.
        EXPECT_EQ(store().load_session_state(id).has_value(), c.refused);
        if (c.refused) {
            EXPECT_TRUE(events.empty());
        } else {
            // Asserted rather than expected, because the next line reads the first event.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].second, json({ { "conv_id", id }, { "state", nullptr } }));
        }
    }
}

TEST_F(Clearing, removes_the_conversation_folder_and_nothing_else)
{
    auto doc = fresh("c");
    put(doc, "c");
    put(fresh("c2"), "c2");
    record("c", "r");
    record("c2", "r2");
    record(std::nullopt, "g");
    // A handover plan of the same conversation is saved to show that the clear leaves it alone.
    HandoverPlanDoc plan { 1, "c", 1, {}, std::nullopt, "t", "t" };
    ASSERT_TRUE(save_handover_plan(store(), plan));
    take_events();

    EXPECT_EQ(reply("session_state_clear", { { "convId", "c" } })["content"], "session_state purgé");
    EXPECT_FALSE(fs::exists(heavy("c")));
    EXPECT_FALSE(fs::exists(state_dir() / "session_state__c.json"));
    EXPECT_TRUE(fs::exists(heavy("c2")));
    EXPECT_TRUE(fs::exists(heavy("global")));
    EXPECT_TRUE(store().load_session_state("c2"));
    EXPECT_TRUE(load_handover_plan(store(), "c"));

    // Twice in a row: nothing left to remove, still announced.
    EXPECT_EQ(reply("session_state_clear", { { "convId", "c" } })["content"], "session_state purgé");
    // One event for each of the two clears, the second of which found nothing to remove.
    EXPECT_EQ(take_events().size(), 2u);

    // Without a conversation: the shared document and the shared folder.
    put(fresh(""), "");
    ASSERT_TRUE(fs::exists(state_dir() / "session_state.json"));
    EXPECT_EQ(reply("session_state_clear", json::object())["content"], "session_state purgé");
    EXPECT_FALSE(fs::exists(state_dir() / "session_state.json"));
    EXPECT_FALSE(fs::exists(heavy("global")));
    EXPECT_TRUE(fs::exists(heavy("c2")));
    EXPECT_EQ(take_events().at(0).second, json({ { "conv_id", nullptr }, { "state", nullptr } }));
}

TEST_F(Clearing, a_document_that_cannot_be_removed_is_a_refusal_reply)
{
    // A folder with something in it stands where the document file should be. Removing a non-empty
    // folder fails, which provokes the error without touching permissions.
    fs::create_directories(state_dir() / "session_state__d.json" / "inside");
    auto answer = reply("session_state_clear", { { "convId", "d" } });
    EXPECT_EQ(answer["is_error"], true);
    // Only the start is compared, since the rest of the message comes from the system.
    EXPECT_TRUE(answer["content"].get<std::string>().starts_with(
        "Échec purge session_state : remove " + (state_dir() / "session_state__d.json").string() + ": "))
        << answer;
    EXPECT_FALSE(answer.contains("state"));
    EXPECT_TRUE(take_events().empty());
}

// The document is removed and announced before its folder is attempted. A failure on the folder
// therefore fails the whole command, unlike the refusal reply above, while the document is already
// gone and the event already sent.
TEST_F(Clearing, a_folder_that_cannot_be_removed_fails_the_command_after_announcing_the_removal)
{
    put(fresh("f"), "f");
    record("f", "r");
    take_events();
    FrozenFolder frozen(heavy("f"));
    // Where the folder cannot be frozen the failure cannot be provoked, so the test is skipped
    // instead of failing.
    if (!frozen.frozen())
        GTEST_SKIP() << "this file system cannot freeze a folder";
    auto answer = call("session_state_clear", R"({"convId":"f"})");
    frozen.thaw();
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.payload.starts_with("Échec purge " + heavy("f").string() + " : ")) << answer.payload;
    EXPECT_FALSE(fs::exists(state_dir() / "session_state__f.json"));
    auto events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, json({ { "conv_id", "f" }, { "state", nullptr } }));
}

TEST_F(Clearing, a_failed_save_after_a_trim_keeps_the_dropped_files)
{
    std::vector<std::string> paths;
    // Five results fill the document to the number it keeps, so the sixth has to push one out.
    for (int i = 0; i < 5; ++i)
        paths.push_back(record("h", "r" + std::to_string(i))["result_path"]);
    take_events();
    {
        // Freezing the state folder makes the document's save fail after the sixth result has been
        // handled. The inner block limits the freeze, as the save near the end must succeed.
        FrozenFolder frozen(state_dir());
        if (!frozen.frozen())
            GTEST_SKIP() << "this file system cannot freeze a folder";
        auto answer = call("session_state_record_heavy_tool",
            R"({"convId":"h","tool":"t","input":{},"result":"r5","chars":1,"approxTokens":0,"bypassed":false})");
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.payload.starts_with("Échec écriture session_state : write ")) << answer.payload;
    }
    // Files of dropped records may go only once the shorter list is saved. Deleting them earlier
    // would leave the stored document naming files that no longer exist.
    for (auto const& path : paths)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(store().load_session_state("h")->heavy_tool_results.size(), 5u);
    EXPECT_TRUE(take_events().empty());
    // The refused result left no file that no record names.
    std::vector<std::string> on_disk;
    for (auto const& entry : fs::directory_iterator(fs::path(paths[0]).parent_path()))
        on_disk.push_back(fs::absolute(entry.path()).string());
    // Folder entries come in no particular order, so both lists are sorted before they are
    // compared.
    std::sort(on_disk.begin(), on_disk.end());
    auto recorded = paths;
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(on_disk, recorded);

    // Once a save succeeds, the oldest file goes.
    record("h", "r6");
    auto const kept = store().load_session_state("h")->heavy_tool_results;
    ASSERT_EQ(kept.size(), 5u);
    for (auto const& meta : kept)
        EXPECT_TRUE(fs::exists(meta.result_path));
    // With six results recorded and five kept, at least one of the first five files must be gone.
    // The count does not say which.
    int gone = 0;
    for (auto const& path : paths)
        gone += fs::exists(path) ? 0 : 1;
    EXPECT_GE(gone, 1);
}

} // namespace
