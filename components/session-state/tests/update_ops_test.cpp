/*
 * Runs update operations through apply_update_op against small in-memory documents and checks the
 * returned French text, which is part of the contract and compared exactly in most cases. The
 * table covers operations whose outcome shows in one message; the separate tests cover effects
 * that need several calls or a look at the document afterwards. An operation changes the document
 * passed to it, so successive calls in one test build on each other. Time comes from a FakeClock,
 * which moves when a test advances it, so durations can be checked to the millisecond. The last
 * test covers apply_terminal_marking, which returns the documents to write.
 */
#include <session_state/update_ops.hpp>

#include "fake_clock.hpp"

#include <gtest/gtest.h>

using namespace zv::session_state;
using zv::session_state::testing::FakeClock;

namespace {

SessionStateDoc doc_with_todos(std::vector<std::string> texts)
{
    SessionStateDoc doc = new_session_state_doc("c1", "2025-03-07T09:04:05Z");
    for (auto& t : texts)
        doc.todo.push_back(TodoItem { t, false });
    return doc;
}

struct OpCase {
    char const* name;
    std::vector<std::string> todos;
    UpdateOp op;
    bool ok;
    std::string text;
};

class SimpleOps : public ::testing::TestWithParam<OpCase> { };

TEST_P(SimpleOps, answers_with_the_operation_text)
{
    auto const& c = GetParam();
    FakeClock fake;
    SessionStateDoc doc = doc_with_todos(c.todos);
    auto result = apply_update_op(doc, c.op, fake.clock());
    // The ternary reads the side that the result holds, so a mismatch prints the actual message
    // whichever way the operation went. ASSERT stops here because comparing the text would add
    // nothing once the outcome is wrong.
    ASSERT_EQ(result.has_value(), c.ok) << (result ? *result : result.error());
    EXPECT_EQ(result ? *result : result.error(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, SimpleOps,
    ::testing::Values(OpCase { "empty_todo_on_empty_list", {}, AddTodo { "" }, true, "todo[0] ajouté : " },
        OpCase {
            "commit_shows_eight_chars", {}, AddCommit { " abcdef0123", "fix" }, true, "commit ajouté :  abcdef0 fix" },
        OpCase { "spaces_stored_and_quoted", {}, SetField { "sujet", "  " }, true, "sujet = \"  \"" },
        OpCase { "absent_value_clears", {}, SetField { "bug", std::nullopt }, true, "bug effacé" },
        OpCase { "unknown_field", {}, SetField { "Sujet", "x" }, false,
            "Champ inconnu : 'Sujet'. Autorisés : sujet, bug, fix, nom, done_title, phase, id8, ke_fix_mode." },
        OpCase { "id8_upper_refused", {}, SetField { "id8", "ABCDEF12" }, false,
            "id8 invalide : \"ABCDEF12\" (attendu 8 hex minuscules)" },
        OpCase { "id8_trimmed", {}, SetField { "id8", "  abcdef12 " }, true, "id8 = abcdef12" },
        OpCase { "id8_blank_clears", {}, SetField { "id8", "   " }, true, "id8 effacé" },
        OpCase { "ke_fix_mode_refused", {}, SetField { "ke_fix_mode", " fast\t" }, false,
            "ke_fix_mode invalide : \"fast\" (autorisé : stop_often)" },
        OpCase { "phase_refused_quoted", {}, SetField { "phase", "2 bis" }, false,
            "phase invalide : \"2 bis\" (attendu segments N[suffixe](.N[suffixe]){0,3} ex 2, 2.2, 2.0bis, "
            "3.1.6septies)" },
        OpCase { "phase_trailing_dot", {}, SetField { "phase", "2." }, false,
            "phase invalide : \"2.\" (attendu segments N[suffixe](.N[suffixe]){0,3} ex 2, 2.2, 2.0bis, 3.1.6septies)" },
        OpCase { "phase_empty_clears", {}, SetField { "phase", "" }, true, "phase effacée" },
        OpCase {
            "phase_check_mark_is_terminal", {}, SetField { "phase", "4 ✓ Xyz" }, true, "phase terminale = 4 ✓ Xyz" },
        OpCase {
            "phase_upper_word_is_terminal", {}, SetField { "phase", "TERMINÉ" }, true, "phase terminale = TERMINÉ" },
        OpCase { "four_segments", {}, SetField { "phase", "10.20.30.40" }, true, "phase = 10.20.30.40" },
        OpCase { "five_segments", {}, SetField { "phase", "1.2.3.4.5" }, false,
            "phase invalide : \"1.2.3.4.5\" (attendu segments N[suffixe](.N[suffixe]){0,3} ex 2, 2.2, 2.0bis, "
            "3.1.6septies)" },
        OpCase {
            "index_wins_over_text", { "a", "b" }, MarkTodoDone { 1, "a", false }, true, "todo[1] remis à faire : b" },
        OpCase { "neither_index_nor_text", { "a" }, MarkTodoDone { std::nullopt, std::nullopt, false }, false,
            "todo à désigner : passe `index` (entier) ou le texte du todo. todos disponibles :\n  [0] a" },
        OpCase { "index_past_end", { "a", "b", "c" }, MarkTodoDone { 4, std::nullopt, std::nullopt }, false,
            "todo[4] hors limites (len=3). todos disponibles :\n  [0] a\n  [1] b\n  [2] c" },
        OpCase { "exact_match_first", { "acheter du lait", "lait" }, MarkTodoDone { std::nullopt, " lait ", {} }, true,
            "todo[1] marqué fait : lait" },
        OpCase { "ambiguous_substring", { "lait entier", "lait demi" }, RemoveTodo { std::nullopt, "lait" }, false,
            "2 todos correspondent à ce texte (index [0, 1]) — précise `index`. todos disponibles :\n  [0] lait "
            "entier\n  [1] lait demi" },
        OpCase { "no_match", {}, RemoveTodo { std::nullopt, "x" }, false,
            "aucun todo ne correspond à ce texte. todos disponibles :\naucun todo enregistré" },
        OpCase { "reference_blank_path", {}, AddReference { "  ", "n" }, false, "reference.path vide" },
        OpCase { "reference_trimmed", {}, AddReference { " a.md ", " " }, true, "reference[0] ajoutée : a.md" },
        OpCase { "reference_out_of_range", {}, RemoveReference { 0 }, false, "reference[0] hors limites (len=0)" },
        OpCase { "gate_blank_label", {}, GateOpen { " \n", std::nullopt }, false, "gate_open: label vide" },
        OpCase { "gate_close_none_open", {}, GateClose { "x" }, true, "gate_close : aucune gate ouverte" },
        OpCase {
            "usage_half_cost", {}, SetUsage { 1, 2, 0, 0, 1200, 0.5, 1 }, true, "usage maj : ctx=1200 cost=0.5000" },
        OpCase { "round_added", {}, AddUsageRound { "r1", "m", 1, 2, 3, 4, 10, 0.12345, 7 }, true,
            "usage_round ajouté : ctx=10 cost=0.1235" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(UpdateOps, listing_cuts_items_to_ninety_characters)
{
    FakeClock fake;
    SessionStateDoc doc = doc_with_todos({ std::string(200, 'x') });
    auto result = apply_update_op(doc, RemoveTodo { 3, std::nullopt }, fake.clock());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "todo[3] hors limites (len=1). todos disponibles :\n  [0] " + std::string(90, 'x'));
}

TEST(UpdateOps, remove_note_looks_for_note_before_text)
{
    FakeClock fake;
    SessionStateDoc doc = new_session_state_doc("c", "t");
    doc.notes = { "alpha", "beta" };
    // Both texts match a note, "beta" at index 1 and "alpha" at index 0, so the result shows which
    // one was looked up first: "beta" goes and "alpha" stays.
    auto result = apply_update_op(doc, RemoveNote { std::nullopt, "beta", "alpha" }, fake.clock());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "note[1] retirée : beta");
    EXPECT_EQ(doc.notes, std::vector<std::string> { "alpha" });
}

TEST(UpdateOps, gate_open_twice_adds_one_gate_until_kind_or_close_differs)
{
    FakeClock fake;
    SessionStateDoc doc = new_session_state_doc("c", "t");
    EXPECT_EQ(*apply_update_op(doc, GateOpen { " Q? ", std::nullopt }, fake.clock()), "gate ouverte : Q?");
    // The stored label was trimmed to "Q?" and an empty kind counts as no kind, so this is the
    // gate already open. The call still succeeds, but adds nothing.
    EXPECT_EQ(*apply_update_op(doc, GateOpen { "Q?", "" }, fake.clock()), "gate déjà ouverte : Q?");
    EXPECT_EQ(doc.gates.size(), 1u);
    // The same label under another kind is a different gate, so two are now open at once.
    EXPECT_EQ(*apply_update_op(doc, GateOpen { "Q?", "other" }, fake.clock()), "gate ouverte : Q?");
    EXPECT_EQ(doc.gates.size(), 2u);
    fake.advance(500);
    // Closing takes no label: it picks the most recently opened gate that is still open, here
    // gates[1], and trims the choice before storing it.
    EXPECT_EQ(*apply_update_op(doc, GateClose { "  Oui  " }, fake.clock()), "gate close : Q?");
    EXPECT_EQ(doc.gates[1].choice, "Oui");
    EXPECT_EQ(doc.gates[1].answered_at, *fake.now);
    EXPECT_FALSE(doc.gates[0].answered_at);
    // With gates[1] answered, the next close falls back to gates[0]. An empty choice still closes
    // the gate but is stored as absent.
    EXPECT_EQ(*apply_update_op(doc, GateClose { "" }, fake.clock()), "gate close : Q?");
    EXPECT_EQ(doc.gates[0].choice, std::nullopt);
    // Answered gates don't count as duplicates, so the same label opens a third record instead of
    // reviving the first.
    EXPECT_EQ(*apply_update_op(doc, GateOpen { "Q?", std::nullopt }, fake.clock()), "gate ouverte : Q?");
    EXPECT_EQ(doc.gates.size(), 3u);
}

TEST(UpdateOps, merge_gates_move_the_phase_to_their_step)
{
    FakeClock fake;
    SessionStateDoc doc = new_session_state_doc("c", "t");
    ASSERT_TRUE(apply_update_op(doc, GateOpen { "merge?", "ke_fix_merge" }, fake.clock()));
    EXPECT_EQ(doc.phase, "3.1");
    // The first merge gate has to be closed before the second is asked for: an open gate with the
    // same label and kind would be reported as already open and the phase would stay at 3.1.
    ASSERT_TRUE(apply_update_op(doc, GateClose { "Merger" }, fake.clock()));
    // A gate of another kind in between must not advance the count, so the next merge gate is
    // number 2 and gives 3.2, not 3.3.
    ASSERT_TRUE(apply_update_op(doc, GateOpen { "autre", std::nullopt }, fake.clock()));
    ASSERT_TRUE(apply_update_op(doc, GateOpen { "merge?", "ke_fix_merge" }, fake.clock()));
    EXPECT_EQ(doc.phase, "3.2");
    // Moving on to 3.2 keeps the metrics of 3.1, so both steps have an entry.
    EXPECT_TRUE(doc.step_metrics.contains("3.1"));
    EXPECT_TRUE(doc.step_metrics.contains("3.2"));
}

TEST(UpdateOps, thousandth_merge_gate_is_refused_with_the_phase_text)
{
    FakeClock fake;
    SessionStateDoc doc = new_session_state_doc("c", "t");
    // With 999 merge gates on record the next one is number 1000, and the phase it would set,
    // 3.1000, is not accepted. These records must count as answered, or the request would be taken
    // for a duplicate before any phase is worked out.
    for (int i = 0; i < 999; ++i)
        doc.gates.push_back(GateRecord { "m", "ke_fix_merge", 1, 2, std::nullopt });
    auto result = apply_update_op(doc, GateOpen { "m", "ke_fix_merge" }, fake.clock());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("phase invalide : \"3.1000\""));
    // The refusal leaves the gate list as it was: the phase has to be found valid before the new
    // gate is kept.
    EXPECT_EQ(doc.gates.size(), 999u);
}

TEST(UpdateOps, usage_rounds_are_deduplicated_and_capped)
{
    FakeClock fake;
    SessionStateDoc doc = new_session_state_doc("c", "t");
    // ts_ms doubles as the record's position, 0 to 449, so the first survivor tells how many were
    // dropped.
    for (int i = 0; i < 450; ++i)
        doc.usage_rounds.push_back(UsageRoundRecord { i });
    // The id is trimmed and then cut from 200 to 160 characters. Adding it makes 451 records, and
    // the cap of 400 drops the 51 oldest, which leaves ts_ms 51 in front.
    EXPECT_EQ(*apply_update_op(doc, AddUsageRound { std::string(" ") + std::string(200, 'r') + " " }, fake.clock()),
        "usage_round ajouté : ctx=0 cost=0.0000");
    ASSERT_EQ(doc.usage_rounds.size(), 400u);
    EXPECT_EQ(doc.usage_rounds.front().ts_ms, 51);
    EXPECT_EQ(doc.usage_rounds.back().request_id, std::string(160, 'r'));
    // The comparison uses the shortened id, so sending the 160 characters directly finds the
    // record stored from the longer one. A duplicate is a success, not an error.
    EXPECT_EQ(*apply_update_op(doc, AddUsageRound { std::string(160, 'r') }, fake.clock()),
        "usage_round déjà enregistré : " + std::string(160, 'r'));
    EXPECT_EQ(doc.usage_rounds.size(), 400u);
    // Blank and absent ids are both accepted. Afterwards the newest record has neither id nor
    // model, and the list is still at its cap.
    ASSERT_TRUE(apply_update_op(doc, AddUsageRound { "   ", "  " }, fake.clock()));
    ASSERT_TRUE(apply_update_op(doc, AddUsageRound { std::nullopt }, fake.clock()));
    EXPECT_EQ(doc.usage_rounds.back().request_id, std::nullopt);
    EXPECT_EQ(doc.usage_rounds.back().model, std::nullopt);
    EXPECT_EQ(doc.usage_rounds.size(), 400u);
}

TEST(UpdateOps, done_title_finishes_the_phase_and_names_the_group)
{
    FakeClock fake;
    // One clock object serves both calls; it follows later advances of `fake`, which is why the
    // 4000 ms below are seen.
    auto clock = fake.clock();
    SessionStateDoc doc = new_session_state_doc("c", "t");
    doc.convgroup_id = "g";
    ASSERT_TRUE(apply_update_op(doc, SetField { "phase", "2" }, clock));
    fake.advance(4000);
    // Setting the title also ends the running phase: phase "2" is credited with the 4000 ms since
    // it was set, its step is closed at the current time, and the start time is cleared because
    // the terminal marker is not timed. The title keeps its blanks and is copied to the group
    // title.
    auto result = apply_update_op(doc, SetField { "done_title", " Fini " }, clock);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "done_title = \" Fini \"");
    EXPECT_EQ(doc.done_title, " Fini ");
    EXPECT_EQ(doc.convgroup_title, " Fini ");
    EXPECT_EQ(doc.phase, std::string(k_terminal_marker));
    EXPECT_FALSE(doc.phase_started_at);
    EXPECT_EQ(doc.phase_elapsed_ms.at("2"), 4000);
    EXPECT_EQ(doc.step_metrics.at("2").closed_at, *fake.now);
}

TEST(TerminalMarking, marks_every_other_member_of_the_group)
{
    FakeClock fake;
    SessionStateDoc working = new_session_state_doc("a", "t");
    working.convgroup_id = "g";
    // `same` shares the conversation id of `working`, so it must be skipped even though its group
    // matches; otherwise one conversation would be written twice.
    SessionStateDoc same = working;
    SessionStateDoc member = new_session_state_doc("b", "t");
    member.convgroup_id = "g";
    member.phase = "2";
    member.phase_started_at = *fake.now - 1000;
    SessionStateDoc stranger = new_session_state_doc("x", "t");
    stranger.convgroup_id = "h";
    // Of the three candidates, `same` is the working conversation and `stranger` belongs to group
    // "h", so `member` alone is added after the working document. The first argument becomes the
    // `previous` of that first write.
    auto writes
        = apply_terminal_marking(std::nullopt, working, { same, stranger, member }, "Titre", "T2", fake.clock());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].conv_id, "a");
    EXPECT_FALSE(writes[0].previous);
    EXPECT_EQ(writes[1].conv_id, "b");
    // `previous` is the member as it stood before marking, while `doc` carries the changes.
    EXPECT_EQ(writes[1].previous, member);
    EXPECT_EQ(writes[1].doc.convgroup_title, "Titre");
    // Members receive the group title but no done_title of their own.
    EXPECT_EQ(writes[1].doc.done_title, std::nullopt);
    EXPECT_EQ(writes[1].doc.phase, std::string(k_terminal_marker));
    EXPECT_EQ(writes[1].doc.updated_at, "T2");
    EXPECT_EQ(writes[1].doc.phase_elapsed_ms.at("2"), 1000);
    // Without a title nothing spreads to the group, and the working document is the sole write.
    EXPECT_EQ(apply_terminal_marking(std::nullopt, working, { member }, std::nullopt, "T2", fake.clock()).size(), 1u);
}

} // namespace
