/*
 * Runs the handover commands, copy and cancellation, against a document store and checks the
 * reply, the documents stored afterwards and the order of the change events. The fixture helpers
 * split along these lines: some send a command, some read documents or raw files back, and one
 * drains the event queue. Because draining empties the queue, tests that check events first
 * discard those raised by their setup. A handover puts source and target in a group whose id,
 * title, lists and page counter are repeated in the members' documents, so one command is checked
 * against several documents.
 */
#include "command_fixture.hpp"

#include <session_state/convgroup.hpp>
#include <session_state/handover_plan.hpp>

using namespace zv::session_state;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class Groups : public zv::session_state::testing::CommandFixture {
protected:
    // A null title leaves the argument out of the call altogether, which lets tests tell "no title
    // given" from a blank title such as "  ".
    json copy(std::string const& from, std::string const& to, bool handover = true, json title = nullptr)
    {
        json args = { { "fromConvId", from }, { "toConvId", to }, { "handover", handover } };
        if (!title.is_null())
            args["convgroupTitle"] = title;
        return reply("session_state_copy_to", args);
    }
    json cancel(std::string const& source, std::string const& target)
    {
        return reply("session_state_cancel_handover", { { "sourceConvId", source }, { "targetConvId", target } });
    }
    SessionStateDoc doc(std::string const& id)
    {
        // A missing document fails the expectation but still yields a default one, so the test
        // goes on and reports its other mismatches instead of dereferencing an empty result.
        auto stored = store().load_session_state(id);
        EXPECT_TRUE(stored) << id;
        return stored ? *stored : SessionStateDoc {};
    }
    // The conversations named by the change events so far ("-" marks a removed document).
    std::vector<std::string> changed()
    {
        // Taking the events empties the queue, so two calls in a row never report the same event
        // twice. Order and repeats are kept: a write to A followed by the removal of B gives {
        // "A", "B-" }.
        std::vector<std::string> out;
        for (auto const& [name, payload] : take_events()) {
            if (name == "session-state-changed")
                out.push_back(payload["conv_id"].get<std::string>() + (payload["state"].is_null() ? "-" : ""));
        }
        return out;
    }
    std::map<std::string, std::string> files()
    {
        // Maps file name to raw bytes, so comparing two snapshots also catches a file added,
        // removed or rewritten with another date. The iterator does not descend into subfolders,
        // which leaves the files under handover_plans out of the snapshot.
        std::map<std::string, std::string> out;
        for (auto const& entry : fs::directory_iterator(state_dir())) {
            if (entry.path().extension() == ".json")
                out[entry.path().filename().string()] = slurp(entry.path());
        }
        return out;
    }
    // A conversation with work in it, handed over along a chain.
    void source_with_work(std::string const& id, std::string const& phase = "1.2a")
    {
        auto a = fresh(id);
        a.sujet = "sujet";
        a.phase = phase;
        a.todo = { { "t", false } };
        a.notes = { "n" };
        a.gates = { { "g", std::nullopt, 1, std::nullopt, std::nullopt } };
        put(a, id);
        // Discards whatever the setup raised, so the next changed() starts from the command under
        // test.
        take_events();
    }
};

using Strings = std::vector<std::string>;

TEST_F(Groups, first_handover_forms_the_group_in_both_documents)
{
    source_with_work("A");
    // The blanks around the title are there to be trimmed: both documents must end up with
    // "Titre".
    auto answer = copy("A", "B", true, " Titre ");
    EXPECT_EQ(answer["is_error"], false);
    EXPECT_EQ(answer["content"], "session_state copié : A → B");
    // The source is announced before the target.
    EXPECT_EQ(changed(), (Strings { "A", "B" }));

    auto a = doc("A");
    auto b = doc("B");
    // The state in the reply is the target's document, not the source's. Both sides go through the
    // same JSON type before they are compared, so the order of the fields plays no part here.
    EXPECT_EQ(answer["state"].dump(), json::parse(write_session_state_doc_compact(b)).dump());
    EXPECT_EQ(a.convgroup_id, "A");
    EXPECT_EQ(a.convgroup_title, "Titre");
    // The source receives page 1 because it had no counter yet, and both documents then carry 2 as
    // the next page. The target has no page of its own until it hands over in turn.
    EXPECT_EQ(a.convgroup_page, 1u);
    EXPECT_EQ(a.convgroup_next_page, 2u);
    EXPECT_EQ(a.convgroup_members, (Strings { "A", "B" }));
    EXPECT_EQ(a.convgroup_participants, (Strings { "A", "B" }));
    EXPECT_EQ(a.gates.size(), 1u);
    EXPECT_EQ(b.convgroup_id, "A");
    EXPECT_EQ(b.convgroup_title, "Titre");
    EXPECT_EQ(b.convgroup_page, std::nullopt);
    EXPECT_EQ(b.convgroup_next_page, 2u);
    EXPECT_EQ(b.convgroup_members, a.convgroup_members);
    EXPECT_EQ(b.convgroup_participants, a.convgroup_participants);
    EXPECT_EQ(b.sujet, "sujet");
    EXPECT_EQ(b.todo, a.todo);
    EXPECT_EQ(b.notes, a.notes);
    EXPECT_TRUE(b.gates.empty());
    // The copied phase "1.2a" is still running, so the target starts its own clocks and gets a
    // metrics row for that phase.
    EXPECT_TRUE(b.phase_started_at && b.chrono_started_at);
    EXPECT_EQ(b.step_metrics.count("1.2a"), 1u);
    // Equal dates show that the target counts as newly created and does not inherit the source's
    // creation date.
    EXPECT_EQ(b.created_at, b.updated_at);
}

TEST_F(Groups, a_replay_writes_nothing_when_the_lists_agree_and_keeps_titles_and_pages)
{
    source_with_work("A");
    copy("A", "B", true, "T");
    take_events();
    // Raw bytes are compared below, so a replay that merely refreshed updated_at would fail the
    // test.
    auto const before = files();
    // The ids are padded to show that they are trimmed before the pair is recognised as already
    // handed over. The new title "Autre" is ignored: the first handover's title stands.
    auto again = copy(" A ", "B ", true, "Autre");
    EXPECT_EQ(again["is_error"], false);
    EXPECT_EQ(again["content"], "session_state handover déjà copié : A → B");
    EXPECT_EQ(again["state"]["convgroup_title"], "T");
    EXPECT_TRUE(changed().empty());
    EXPECT_EQ(files(), before);

    // A third member whose lists fell behind is brought up to date, and only it.
    auto x = fresh("X");
    // X names group A but knows a single member, and neither A nor B has heard of it.
    x.convgroup_id = "A";
    x.convgroup_members = { "A" };
    put(x, "X");
    take_events();
    auto replay = copy("A", "B");
    EXPECT_EQ(replay["content"], "session_state handover déjà copié : A → B");
    // All three documents are written: X lacks B among its members, while A and B lack X among
    // their participants. X joins the participants but not the members, because it was never part
    // of the chain of handovers from A to B.
    EXPECT_EQ(changed(), (Strings { "A", "B", "X" }));
    EXPECT_EQ(doc("X").convgroup_members, (Strings { "A", "B" }));
    EXPECT_EQ(doc("X").convgroup_participants, (Strings { "A", "B", "X" }));
    EXPECT_EQ(doc("B").convgroup_participants, (Strings { "A", "B", "X" }));
    // The replay repairs lists and nothing else; handing out a page again would move A from 1 to
    // 2.
    EXPECT_EQ(doc("B").convgroup_page, std::nullopt);
    EXPECT_EQ(doc("A").convgroup_page, 1u);
}

TEST_F(Groups, a_second_handover_extends_the_chain_and_reconciles_every_member)
{
    source_with_work("A");
    copy("A", "B", true, "T");
    take_events();
    auto answer = copy("B", "C");
    EXPECT_EQ(answer["content"], "session_state copié : B → C");
    // The source comes first, then the rest of the group, then the target, here B, A, C.
    EXPECT_EQ(changed(), (Strings { "B", "A", "C" }));
    Strings const chain { "A", "B", "C" };
    for (auto id : { "A", "B", "C" }) {
        EXPECT_EQ(doc(id).convgroup_members, chain) << id;
        EXPECT_EQ(doc(id).convgroup_participants, chain) << id;
        EXPECT_EQ(doc(id).convgroup_title, "T") << id;
    }
    EXPECT_EQ(doc("A").convgroup_page, 1u);
    // B takes the page kept in its counter, 2, and the counter moves to 3 in both B and C. A keeps
    // the page it got from its own handover.
    EXPECT_EQ(doc("B").convgroup_page, 2u);
    EXPECT_EQ(doc("B").convgroup_next_page, 3u);
    EXPECT_EQ(doc("C").convgroup_page, std::nullopt);
    EXPECT_EQ(doc("C").convgroup_next_page, 3u);
}

TEST_F(Groups, a_member_without_a_document_is_named_and_left_out_of_the_group_writes)
{
    source_with_work("A");
    copy("A", "B", true, "T");
    copy("B", "C");
    // A's document went with no group write (cleared, or lost before intent records existed).
    fs::remove(*store().session_state_file_path("A"));
    // The member list still names A while the group's stored documents no longer include it, and
    // the difference between the two is what gets reported.
    EXPECT_EQ(
        members_without_document(doc("C").convgroup_members, store().load_group("A").conv_ids_with_document),
        (Strings { "A" }));
    take_events();
    EXPECT_EQ(copy("C", "D")["content"], "session_state copié : C → D");
    // A is skipped rather than recreated, so no event names it. Its id nevertheless stays at the
    // head of the lists in the other three documents, which keeps the chain's history whole.
    EXPECT_EQ(changed(), (Strings { "C", "B", "D" }));
    EXPECT_FALSE(store().load_session_state("A"));
    for (auto id : { "B", "C", "D" })
        EXPECT_EQ(doc(id).convgroup_members, (Strings { "A", "B", "C", "D" })) << id;
}

TEST_F(Groups, refusals_and_targets)
{
    source_with_work("A");
    struct Case {
        json args;
        std::string content;
    };
    // Ids are trimmed before they are checked: " " counts as missing, and " A\t" is the same
    // conversation as "A". The third case has two valid ids but no stored source.
    for (auto const& c : {
             Case { { { "fromConvId", " " }, { "toConvId", "B" } }, "conv_id source/cible requis" },
             Case { { { "fromConvId", "A" }, { "toConvId", " A\t" } }, "source et cible identiques" },
             Case { { { "fromConvId", "Z" }, { "toConvId", "B" }, { "handover", true } },
                 "aucun session_state source pour Z" },
         }) {
        // The whole reply is compared, so a refusal of this kind must not carry a state either.
        EXPECT_EQ(reply("session_state_copy_to", c.args), json({ { "is_error", true }, { "content", c.content } }));
    }
    // Leaving out a required argument fails the call itself, unlike the cases above, where the
    // call succeeds and the reply reports the error.
    auto argument = call("session_state_copy_to", R"({"fromConvId":"A"})");
    EXPECT_FALSE(argument.ok);

    // A handover never overwrites a target holding work; a plain copy replaces it whole.
    auto d = fresh("D");
    // The notes are the work that makes D occupied. The group id and the usage are set so that the
    // plain copy further down can be seen to clear them.
    d.notes = { "mine" };
    d.convgroup_id = "other";
    d.usage = UsageSnapshot {};
    put(d, "D");
    take_events();
    auto occupied = copy("A", "D");
    EXPECT_EQ(occupied["is_error"], true);
    EXPECT_EQ(occupied["content"],
        "cible D déjà occupée : session_state conservé, choisis une conversation neuve ou annule la passation");
    // The refusal returns the state of the occupied target, so the caller sees what was kept.
    EXPECT_EQ(occupied["state"]["notes"], json::array({ "mine" }));
    EXPECT_TRUE(changed().empty());
    auto plain = copy("A", "D", false);
    EXPECT_EQ(plain["content"], "session_state copié : A → D");
    // A plain copy touches the target alone. It forms no group, so A is neither written nor
    // announced, and D loses its former group instead of inheriting one.
    EXPECT_EQ(changed(), (Strings { "D" }));
    EXPECT_EQ(doc("D").notes, (Strings { "n" }));
    EXPECT_EQ(doc("D").convgroup_id, std::nullopt);
    EXPECT_EQ(doc("D").usage, std::nullopt);
    EXPECT_EQ(doc("A").convgroup_id, std::nullopt);

    // A target holding only its identity takes the handover.
    auto e = fresh("E");
    // A date far in the past makes the check below meaningful: the handover has to replace even
    // the creation date of a target that existed already.
    e.created_at = "2000-01-01T00:00:00Z";
    put(e, "E");
    auto handed = copy("A", "E");
    EXPECT_EQ(handed["content"], "session_state copié : A → E");
    EXPECT_NE(doc("E").created_at, "2000-01-01T00:00:00Z");
}

TEST_F(Groups, titles_pages_and_the_done_phase)
{
    // Pairs what the source holds and what the caller wishes with the title and page numbers
    // expected afterwards. A null wish means that the title argument is not sent.
    struct Case {
        std::string name;
        std::optional<std::string> source_title;
        json wished;
        std::string title;
        std::optional<uint32_t> next_page;
        uint32_t page;
        uint32_t next;
    };
    // A blank or absent wish falls back on the stored title, then on "Conversation". A missing or
    // zero counter starts at page 1, and a counter of 7 gives page 7 and leaves 8. At 4294967295,
    // the largest 32-bit value, the counter stays where it is instead of wrapping to 0.
    std::vector<Case> const cases {
        { "blank title, no stored one", std::nullopt, "  ", "Conversation", std::nullopt, 1, 2 },
        { "blank title, stored one", "Gardé", "  ", "Gardé", 0, 1, 2 },
        { "no title given", "Gardé", nullptr, "Gardé", 7, 7, 8 },
        { "last page", std::nullopt, "T", "T", 4294967295u, 4294967295u, 4294967295u },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The two initialisers run in order, so the increment in the second leaves both names with
        // the same number: s0 with t0, then s1 with t1.
        std::string const from = "s" + std::to_string(n), to = "t" + std::to_string(n++);
        auto s = fresh(from);
        s.sujet = "x";
        // A finished phase is carried over as it is, but nothing is running any more: the target
        // gets no clock and no metrics row.
        s.phase = "🏁 terminé";
        s.convgroup_title = c.source_title;
        s.convgroup_next_page = c.next_page;
        put(s, from);
        copy(from, to, true, c.wished);
        EXPECT_EQ(doc(from).convgroup_title, c.title);
        EXPECT_EQ(doc(from).convgroup_page, c.page);
        EXPECT_EQ(doc(from).convgroup_next_page, c.next);
        EXPECT_EQ(doc(to).convgroup_next_page, c.next);
        EXPECT_EQ(doc(to).phase, "🏁 terminé");
        EXPECT_EQ(doc(to).phase_started_at, std::nullopt);
        EXPECT_EQ(doc(to).chrono_started_at, std::nullopt);
        EXPECT_TRUE(doc(to).step_metrics.empty());
    }
}

TEST_F(Groups, members_collapse_blanks_and_duplicates_and_foreign_documents_stay)
{
    // " a" is trimmed to "a", the second "a" and the empty entry drop out, and "b" follows from
    // the other list. The source "a" is present already, so only the target "c" is appended.
    EXPECT_EQ(merge_convgroup_members({ " a", "a", "" }, { "b" }, "a", "c"), (Strings { "a", "b", "c" }));

    // The source's group lists a member whose document belongs elsewhere, and a stray one without id.
    auto s = fresh("S");
    s.convgroup_id = "G";
    s.convgroup_members = { "G", "S" };
    s.convgroup_page = 2;
    s.convgroup_next_page = 2;
    s.sujet = "x";
    put(s, "S");
    auto g = fresh("G");
    g.convgroup_id = "G";
    g.convgroup_members = { "G", "S" };
    put(g, "G");
    auto foreign = fresh("F");
    // F names another group, so a write to group G must pass it by.
    foreign.convgroup_id = "other";
    put(foreign, "F");
    auto stray = fresh("stray");
    // This document claims group G but has no id of its own, and naming the group is not enough to
    // be rewritten with it.
    stray.conv_id.reset();
    stray.convgroup_id = "G";
    put(stray, "stray");
    auto const foreign_before = slurp(state_dir() / "session_state__F.json");
    auto const stray_before = slurp(state_dir() / "session_state__stray.json");
    take_events();
    copy("S", "T");
    EXPECT_EQ(changed(), (Strings { "S", "G", "T" }));
    EXPECT_EQ(doc("G").convgroup_members, (Strings { "G", "S", "T" }));
    EXPECT_EQ(slurp(state_dir() / "session_state__F.json"), foreign_before);
    EXPECT_EQ(slurp(state_dir() / "session_state__stray.json"), stray_before);
}

TEST_F(Groups, cancelling_the_first_handover_dissolves_the_group_in_the_source)
{
    source_with_work("A");
    copy("A", "B");
    // Gives the target a plan, so that the cancellation has a plan file to delete as well as a
    // document.
    reply("handover_plan_update",
        { { "convId", "B" },
            { "op", { { "operation", "initialize" }, { "context", "" }, { "completed", "" }, { "remaining", "" } } } });
    take_events();
    auto answer = cancel("A", "B");
    EXPECT_EQ(answer["is_error"], false);
    EXPECT_EQ(answer["content"], "passation annulée : source restaurée, cible et plan neutralisés");
    EXPECT_EQ(changed(), (Strings { "A", "B-" }));
    auto a = doc("A");
    // A cancellation returns the source's document, whereas a copy returns the target's.
    EXPECT_EQ(answer["state"].dump(), json::parse(write_session_state_doc_compact(a)).dump());
    EXPECT_EQ(a.convgroup_id, std::nullopt);
    EXPECT_EQ(a.convgroup_title, std::nullopt);
    EXPECT_EQ(a.convgroup_page, std::nullopt);
    EXPECT_EQ(a.convgroup_next_page, std::nullopt);
    EXPECT_TRUE(a.convgroup_members.empty());
    // The participants still remember B although the member list is emptied: cancelling undoes the
    // chain, not the record of who took part.
    EXPECT_EQ(a.convgroup_participants, (Strings { "A", "B" }));
    EXPECT_EQ(a.sujet, "sujet");
    EXPECT_FALSE(store().load_session_state("B"));
    EXPECT_FALSE(fs::exists(state_dir() / "handover_plans" / "handover_plan__B.json"));

    // The first call removed B, so a repeat is refused for want of a target and still returns the
    // state of A.
    auto twice = cancel("A", "B");
    EXPECT_EQ(twice["content"], "cible de passation absente");
    EXPECT_EQ(twice["state"]["conv_id"], "A");
    // A new handover starts again from page 1.
    copy("A", "C");
    EXPECT_EQ(doc("A").convgroup_page, 1u);
}

TEST_F(Groups, cancelling_the_second_handover_shortens_every_member)
{
    source_with_work("A");
    copy("A", "B");
    copy("B", "C");
    take_events();
    auto answer = cancel("B", "C");
    EXPECT_EQ(answer["content"], "passation annulée : source restaurée, cible et plan neutralisés");
    // The remaining members are announced before the removal, which comes last.
    EXPECT_EQ(changed(), (Strings { "B", "A", "C-" }));
    // B gives its page back: the page it took, 2, becomes the next one again, so a later handover
    // from B reuses the number. A keeps page 1 because its handover to B still stands.
    EXPECT_EQ(doc("B").convgroup_page, std::nullopt);
    EXPECT_EQ(doc("B").convgroup_next_page, 2u);
    EXPECT_EQ(doc("B").convgroup_id, "A");
    for (auto id : { "A", "B" }) {
        EXPECT_EQ(doc(id).convgroup_members, (Strings { "A", "B" })) << id;
        EXPECT_EQ(doc(id).convgroup_participants, (Strings { "A", "B", "C" })) << id;
    }
    EXPECT_EQ(doc("A").convgroup_page, 1u);
    EXPECT_FALSE(store().load_session_state("C"));
}

TEST_F(Groups, cancellation_refusals_change_nothing)
{
    source_with_work("A");
    copy("A", "B");
    copy("B", "C");
    auto const before = files();
    take_events();
    struct Case {
        // The state is expected in the reply when the ids are valid and the source has a document
        // to return.
        std::string source, target, content;
        bool with_state;
    };
    // The first two cases fail on the ids themselves, after trimming. C → B runs against the
    // chain, and A → B is refused as well once B has passed the work on to C, since the chain no
    // longer ends at B.
    for (auto const& c : {
             Case { "A", " A ", "source et cible distinctes requises", false },
             Case { "", "A", "source et cible distinctes requises", false },
             Case { "Z", "A", "source de passation absente", false },
             Case { "C", "Z", "cible de passation absente", true },
             Case { "C", "B", "annulation refusée : la cible n’est pas le successeur direct de cette source", true },
             Case { "A", "B", "annulation refusée : la cible n’est pas le successeur direct de cette source", true },
         }) {
        auto answer = cancel(c.source, c.target);
        EXPECT_EQ(answer["is_error"], true);
        EXPECT_EQ(answer["content"], c.content) << c.source << "->" << c.target;
        EXPECT_EQ(answer.contains("state"), c.with_state) << c.content;
    }

    // A validated plan blocks; so does a source chain that does not end with the target.
    reply("handover_plan_update",
        { { "convId", "C" },
            { "op", { { "operation", "initialize" }, { "context", "" }, { "completed", "" }, { "remaining", "" } } } });
    // The plan is opened under C and validated under B, yet it is one plan: the refusal of B → C
    // below sees the validation, and the file on disk is named after C.
    reply("handover_plan_update",
        { { "convId", "B" }, { "op", { { "operation", "validate" }, { "expected_revision", 1 } } } });
    EXPECT_EQ(cancel("B", "C")["content"], "annulation refusée : le plan a déjà été validé");
    // With the validated plan gone, the next refusal can come from nothing but the altered chain.
    EXPECT_TRUE(fs::remove(state_dir() / "handover_plans" / "handover_plan__C.json"));
    auto b = doc("B");
    b.convgroup_members = { "A", "B", "C", "X" };
    put(b, "B");
    auto const changed_before = files();
    take_events();
    EXPECT_EQ(
        cancel("B", "C")["content"], "annulation refusée : chaîne de passation différente de la tentative courante");
    EXPECT_EQ(files(), changed_before);
    EXPECT_TRUE(changed().empty());
    // Putting the original list back must reproduce the first snapshot exactly, which shows that
    // neither the refusals nor the plan commands touched a document.
    b.convgroup_members = { "A", "B", "C" };
    put(b, "B");
    EXPECT_EQ(files(), before);
}

TEST_F(Groups, a_failed_plan_deletion_restores_every_document_byte_for_byte)
{
    source_with_work("A");
    copy("A", "B");
    copy("B", "C");
    // The plan's name is taken by a folder that cannot be removed: it reads as no plan.
    fs::create_directories(state_dir() / "handover_plans" / "handover_plan__C.json" / "inside");
    auto const before = files();
    take_events();
    auto answer = cancel("B", "C");
    EXPECT_EQ(answer["is_error"], true);
    std::string const content = answer["content"];
    // The text between the two ends depends on the path and the system's error, so only the fixed
    // parts are compared.
    EXPECT_TRUE(content.starts_with("annulation impossible : suppression ")) << content;
    EXPECT_TRUE(content.ends_with(" (rollback appliqué)")) << content;
    // The state returned is the source after the rollback, still linked to C.
    EXPECT_EQ(answer["state"].dump(), json::parse(write_session_state_doc_compact(doc("B"))).dump());
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(changed().empty());
}

TEST_F(Groups, a_failed_copy_restores_the_source_and_announces_nothing)
{
    source_with_work("A");
    // The target's name is taken by a folder: its document reads as none and cannot be written.
    fs::create_directories(state_dir() / "session_state__B.json" / "inside");
    // A is read on its own because files() selects by extension and would also pick up the folder
    // that bears B's name.
    auto const before = slurp(state_dir() / "session_state__A.json");
    auto answer = copy("A", "B");
    EXPECT_EQ(answer["is_error"], true);
    std::string const content = answer["content"];
    // The error names a rename because the document is put in place by renaming a file onto its
    // final name, which a folder blocks.
    EXPECT_TRUE(content.starts_with("Échec copie session_state : rename ")) << content;
    EXPECT_TRUE(content.ends_with(" (rollback appliqué)")) << content;
    // Unlike a failed cancellation, a failed copy returns no state.
    EXPECT_FALSE(answer.contains("state"));
    EXPECT_EQ(slurp(state_dir() / "session_state__A.json"), before);
    EXPECT_TRUE(changed().empty());
}

} // namespace
