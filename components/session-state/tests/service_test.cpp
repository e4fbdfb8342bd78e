/*
 * Runs the service over a real temporary folder and compares three things for each request: the
 * reply, the files on disk and the events sent. The time comes from a fake clock, so stamps,
 * credited times and file names can be checked exactly. An update loads the conversation's
 * document, applies one operation, saves and only then announces the result; a refused operation
 * or a failed save announces nothing. The tests at the end call the preview, name cleaning and
 * chain cutting functions directly, without a service.
 */
#include <session_state/doc_format.hpp>
#include <session_state/heavy_results.hpp>
#include <session_state/service.hpp>

#include "fake_clock.hpp"
#include "temp_home.hpp"

#include <core/json/reader.hpp>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace zv::session_state;
using zv::session_state::testing::FakeClock;
using zv::session_state::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened reads
// as an empty string, not as an error.
std::string slurp(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An event as the callback received it. The name arrives as a view and is copied, so it can be
// checked after the call has ended.
struct Event {
    std::string name;
    zv::json::Value payload;
};

// The order of the members matters: the service takes its folder and clock from temp and fake and
// its callback writes to events, so these must be built before it and destroyed after it.
struct ServiceFixture : ::testing::Test {
    TempDir temp;
    FakeClock fake;
    std::vector<Event> events;
    SessionStateService service {
        SessionStateStore(
            { temp.path / "data", [this]() -> zv::Result<fs::path> { return temp.path / "home"; } }, fake.clock()),
        [this](std::string_view name, std::string payload) {
            events.push_back({ std::string(name), *zv::json::parse(payload) });
        }
    };

    fs::path dir() const { return temp.path / "data" / "session_state"; }
    // Keeps a null id (nullopt) apart from an empty one (""). An index without an event throws
    // from at() and fails the test.
    std::optional<std::string> event_conv(size_t i) const
    {
        auto const& v = *events.at(i).payload.find("conv_id");
        return v.is_null() ? std::nullopt : std::optional<std::string>(v.as_string());
    }
};

TEST_F(ServiceFixture, first_update_creates_the_file_and_sends_one_event)
{
    auto reply = service.update("c1", AddTodo { "x" });
    EXPECT_FALSE(reply.is_error);
    EXPECT_EQ(reply.content, "todo[0] ajouté : x");
    ASSERT_TRUE(reply.state);
    EXPECT_EQ(reply.state->created_at, "2025-03-07T09:04:05Z");
    EXPECT_EQ(reply.state->updated_at, "2025-03-07T09:04:05Z");
    // The file holds exactly the document of the reply, so a caller may treat the returned state
    // as the stored one; the event below carries the same tree.
    EXPECT_EQ(slurp(dir() / "session_state__c1.json"), write_session_state_doc(*reply.state));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "session-state-changed");
    EXPECT_EQ(event_conv(0), "c1");
    EXPECT_EQ(*events[0].payload.find("state"), session_state_doc_tree(*reply.state));
}

TEST_F(ServiceFixture, updates_without_and_with_empty_conversation_use_the_fallback_file)
{
    // A missing id and an empty id share the fallback file, yet the event tells them apart as null
    // and "".
    service.update(std::nullopt, AddNote { "a" });
    EXPECT_EQ(event_conv(0), std::nullopt);
    EXPECT_TRUE(fs::exists(dir() / "session_state.json"));
    // Removed so that the second update starts from no document instead of the one stored without
    // an id.
    fs::remove(dir() / "session_state.json");
    auto reply = service.update("", AddNote { "b" });
    EXPECT_EQ(reply.state->conv_id, "");
    EXPECT_EQ(event_conv(1), "");
    EXPECT_TRUE(fs::exists(dir() / "session_state.json"));
}

TEST_F(ServiceFixture, refused_operation_writes_nothing_and_sends_nothing)
{
    service.update("c1", AddTodo { "x" });
    std::string const before = slurp(dir() / "session_state__c1.json");
    // With the clock moved on, even a write that changed nothing but the stamp would make the
    // files differ.
    fake.advance(5000);
    auto reply = service.update("c1", SetField { "phase", "x.y" });
    EXPECT_TRUE(reply.is_error);
    EXPECT_TRUE(reply.content.starts_with("phase invalide : \"x.y\""));
    ASSERT_TRUE(reply.state);
    EXPECT_EQ(reply.state->todo.size(), 1u);
    EXPECT_EQ(slurp(dir() / "session_state__c1.json"), before);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ServiceFixture, success_without_change_still_stamps_and_announces)
{
    service.update("c1", GateOpen { "q", std::nullopt });
    fake.advance(3000);
    auto reply = service.update("c1", GateOpen { "q", std::nullopt });
    EXPECT_EQ(reply.content, "gate déjà ouverte : q");
    // 09:04:05 plus 3000 ms. Success alone is what stamps, saves and announces, even when the gate
    // was already open.
    EXPECT_EQ(reply.state->updated_at, "2025-03-07T09:04:08Z");
    EXPECT_EQ(service.store().load_session_state("c1")->updated_at, "2025-03-07T09:04:08Z");
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(ServiceFixture, another_ids_document_under_the_name_is_kept_and_not_updated)
{
    auto doc = service.store().new_session_state_doc("other");
    // The document's own id is "other" but it is stored under the name of "asked", so a load by
    // "asked" finds a file whose content belongs elsewhere.
    ASSERT_TRUE(service.store().save_session_state(doc, "asked"));
    auto reply = service.update("asked", AddNote { "n" });
    EXPECT_FALSE(reply.is_error);
    EXPECT_EQ(event_conv(0), "asked");
    EXPECT_EQ(service.store().load_session_state("asked")->notes.size(), 1u);
    // The stray document moved to its own name, unchanged.
    EXPECT_TRUE(service.store().load_session_state("other")->notes.empty());
}

TEST_F(ServiceFixture, done_title_on_a_group_marks_every_member_in_one_write)
{
    for (auto id : { "a", "b" }) {
        auto doc = service.store().new_session_state_doc(id);
        doc.convgroup_id = "a";
        doc.phase = "2";
        // Phase "2" is left running in both members, so closing the group has time to credit: the
        // 2000 ms of the advance below.
        doc.phase_started_at = *fake.now;
        ASSERT_TRUE(service.store().save_session_state(doc, id));
    }
    // Belongs to no group and must come through the group-wide change untouched.
    auto lone = service.store().new_session_state_doc("z");
    ASSERT_TRUE(service.store().save_session_state(lone, "z"));
    fake.advance(2000);
    auto reply = service.update("a", SetField { "done_title", "  Réparé  " });
    EXPECT_FALSE(reply.is_error);
    // The reply quotes the text as it was sent, while the group title stored below is trimmed.
    EXPECT_EQ(reply.content, "done_title = \"  Réparé  \"");
    ASSERT_EQ(events.size(), 2u);
    // The requested conversation is announced first, the other members after it.
    EXPECT_EQ(event_conv(0), "a");
    EXPECT_EQ(event_conv(1), "b");
    auto b = service.store().load_session_state("b");
    EXPECT_EQ(b->convgroup_title, "Réparé");
    EXPECT_EQ(b->phase, "🏁 terminé");
    // Another member receives the title and the terminal phase but not the done_title field, which
    // stays with the requested conversation.
    EXPECT_EQ(b->done_title, std::nullopt);
    // Moving to the terminal phase goes through the usual accounting, so the open stretch is
    // credited rather than lost.
    EXPECT_EQ(b->phase_elapsed_ms.at("2"), 2000);
    EXPECT_EQ(b->updated_at, reply.state->updated_at);
    EXPECT_EQ(service.store().load_session_state("z")->phase, std::nullopt);
}

TEST_F(ServiceFixture, blank_done_title_scans_nothing)
{
    auto doc = service.store().new_session_state_doc("a");
    doc.convgroup_id = "a";
    ASSERT_TRUE(service.store().save_session_state(doc, "a"));
    // A copy with another id is in the same group, so a scan would find it; the single event shows
    // that it was not touched.
    auto other = doc;
    other.conv_id = "b";
    ASSERT_TRUE(service.store().save_session_state(other, "b"));
    auto reply = service.update("a", SetField { "done_title", "   " });
    EXPECT_EQ(reply.content, "done_title = \"   \"");
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ServiceFixture, failed_second_write_restores_the_first_and_sends_nothing)
{
    auto a = service.store().new_session_state_doc("a");
    a.convgroup_id = "a";
    ASSERT_TRUE(service.store().save_session_state(a, "a"));
    auto b = service.store().new_session_state_doc("b");
    b.convgroup_id = "a";
    ASSERT_TRUE(service.store().save_session_state(b, "b"));
    std::string const a_before = slurp(dir() / "session_state__a.json");
    // b's file cannot be replaced: its folder refuses new entries.
    fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
    // A user such as root may write whatever the permission bits say; the failure cannot be
    // provoked then.
    if (::access(dir().c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    auto reply = service.update("a", SetField { "done_title", "Fin" });
    // Restored before the checks, so that the folder can be emptied again however they turn out.
    fs::permissions(dir(), fs::perms::owner_all);
    EXPECT_TRUE(reply.is_error);
    EXPECT_TRUE(reply.content.starts_with("Échec écriture session_state : ")) << reply.content;
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(slurp(dir() / "session_state__a.json"), a_before);
}

TEST_F(ServiceFixture, failed_second_write_by_rename_restores_the_first)
{
    auto a = service.store().new_session_state_doc("a");
    a.convgroup_id = "a";
    ASSERT_TRUE(service.store().save_session_state(a, "a"));
    std::string const a_before = slurp(dir() / "session_state__a.json");
    // b's document is readable from the scan folder but its own file name is taken by a folder.
    auto b = service.store().new_session_state_doc("b");
    b.convgroup_id = "a";
    ASSERT_TRUE(service.store().save_session_state(b, "copy"));
    // The rename onto this folder fails after a's file has already been replaced, so a's earlier
    // bytes have to be put back.
    fs::create_directories(dir() / "session_state__b.json" / "x");
    auto reply = service.update("a", SetField { "done_title", "Fin" });
    EXPECT_TRUE(reply.is_error);
    // Checks that the message ends with the suffix: its last occurrence starts exactly one suffix
    // length before the end.
    EXPECT_EQ(
        reply.content.rfind(" (rollback appliqué)"), reply.content.size() - std::string(" (rollback appliqué)").size())
        << reply.content;
    EXPECT_TRUE(reply.content.starts_with("Échec écriture session_state : rename ")) << reply.content;
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(slurp(dir() / "session_state__a.json"), a_before);
    // The reply carries the document as it was meant to be, not the restored one on disk, so on an
    // error its state must not be taken as stored.
    EXPECT_EQ(reply.state->done_title, "Fin");
}

TEST_F(ServiceFixture, read_creates_nothing_and_hides_timing_members)
{
    auto reply = service.read("fresh");
    EXPECT_FALSE(reply.is_error);
    ASSERT_TRUE(reply.state);
    // The reply describes a default document for an unknown id; reading must not leave it on disk.
    EXPECT_FALSE(fs::exists(dir() / "session_state__fresh.json"));
    auto shown = zv::json::parse(reply.content);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->find("schema_version"));
    EXPECT_TRUE(shown->find("conv_id"));
    // Members used for accounting are left out of the text a reader gets, although they belong to
    // the stored document.
    for (auto key : { "usage", "gates", "step_metrics", "phase_started_at", "chrono_started_at", "usage_rounds",
             "phase_elapsed_ms", "phase_active_ms", "phase_active_now", "phase_kind_now", "phase_wait_process_ms" })
        EXPECT_FALSE(shown->find(key)) << key;
    // An exact count, so a member newly added to the shown document fails here until it is either
    // hidden or counted.
    EXPECT_EQ(shown->as_object().size(), 23u);
    EXPECT_TRUE(reply.content.starts_with("{\n  \"bug\": null,\n"));
}

TEST_F(ServiceFixture, chronometer_replies)
{
    // Without a document there is nothing to stop, and the reply has no state. Once a note has
    // created one, the same request is a no-op, because no phase has started the chronometer.
    auto none = service.chrono("c", ChronoMode::Stop, std::nullopt, std::nullopt);
    EXPECT_EQ(none.content, "chrono: aucun state");
    EXPECT_FALSE(none.state);
    service.update("c", AddNote { "n" });
    auto inert = service.chrono("c", ChronoMode::Stop, std::nullopt, std::nullopt);
    EXPECT_EQ(inert.content, "chrono: no-op");
    EXPECT_TRUE(inert.state);
    service.update("c", SetField { "phase", "2" });
    size_t const before = events.size();
    // The phase change started a stretch that reads as waiting for the user in this millisecond.
    EXPECT_EQ(service.chrono("c", ChronoMode::Rearm, "wait_user", std::nullopt).content, "chrono: no-op");
    EXPECT_EQ(service.chrono("c", ChronoMode::Rearm, std::nullopt, true).content, "chrono: ok");
    EXPECT_EQ(service.chrono("c", ChronoMode::Rearm, "active", std::nullopt).content, "chrono: no-op");
    EXPECT_EQ(service.chrono("c", ChronoMode::Rearm, "wait_user", std::nullopt).content, "chrono: ok");
    fake.advance(1500);
    auto flushed = service.chrono("c", ChronoMode::Flush, "active", std::nullopt);
    EXPECT_EQ(flushed.content, "chrono: ok");
    // The 1500 ms go to waiting for the user, the kind in force until now; the requested "active"
    // only covers the 500 ms that follow.
    EXPECT_EQ(flushed.state->step_metrics.at("2").wait_user_ms, 1500);
    fake.advance(500);
    auto stopped = service.chrono("c", ChronoMode::Stop, std::nullopt, std::nullopt);
    EXPECT_EQ(stopped.state->phase_active_ms.at("2"), 500);
    EXPECT_FALSE(stopped.state->phase_started_at);
    // Four requests since then answered "ok" (two rearms, one flush, one stop) and each sent one
    // event; the no-ops sent none.
    EXPECT_EQ(events.size(), before + 4);
    EXPECT_EQ(service.store().load_session_state("c"), stopped.state);
}

TEST_F(ServiceFixture, heavy_results_keep_the_newest_five)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        // A new time for each record gives every file its own name and makes the order of age
        // clear.
        fake.advance(10);
        auto reply = service.record_heavy_tool(
            HeavyToolRecord { "c/1", "mcp:fs/read", zv::json::Object {}, "line\nnext", 9, 3, i == 0 });
        ASSERT_TRUE(reply) << reply.error().message;
        paths.push_back(reply->result_path);
    }
    auto doc = service.store().load_session_state("c/1");
    ASSERT_EQ(doc->heavy_tool_results.size(), 5u);
    // The newest record is listed first, so the sixth one stands at the front and the first one
    // has been dropped.
    EXPECT_EQ(doc->heavy_tool_results.front().result_path, paths.back());
    // Dropping a record deletes its file too, otherwise the folder would grow without bound.
    EXPECT_FALSE(fs::exists(paths.front()));
    EXPECT_TRUE(fs::exists(paths[1]));
    auto const& meta = doc->heavy_tool_results.front();
    // The id "c/1" holds a path separator, so the folder is named by the key made from it and not
    // by the raw id.
    EXPECT_EQ(fs::path(meta.result_path).parent_path(), dir() / "heavy_tool_results" / session_state_key("c/1"));
    // The name is the time in milliseconds plus the tool's name, with ":" and "/" turned into "_".
    EXPECT_EQ(fs::path(meta.result_path).filename(), std::to_string(*fake.now) + "_mcp_fs_read.txt");
    EXPECT_EQ(meta.input_preview, "{}");
    // Only the preview replaces the line break; the file keeps the result byte for byte.
    EXPECT_EQ(meta.result_preview, "line ↵ next");
    EXPECT_EQ(slurp(meta.result_path), "line\nnext");
    EXPECT_EQ(events.size(), 6u);
}

TEST_F(ServiceFixture, heavy_results_in_one_millisecond_and_with_the_clock_gone_back)
{
    auto first
        = service.record_heavy_tool(HeavyToolRecord { std::nullopt, "t", zv::json::Object {}, "1", 1, 0, false });
    auto second
        = service.record_heavy_tool(HeavyToolRecord { std::nullopt, "t", zv::json::Object {}, "2", 1, 0, false });
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->result_path, second->result_path);
    // Same millisecond and same tool would give the same name, so the second file gets the suffix
    // "_2" instead of overwriting the first.
    EXPECT_EQ(fs::path(second->result_path).filename(), std::to_string(*fake.now) + "_t_2.txt");
    // Results recorded without a conversation share the folder "global".
    EXPECT_EQ(fs::path(first->result_path).parent_path().filename(), "global");
    EXPECT_EQ(slurp(first->result_path), "1");
    // Two records plus three make five, the limit, so the late one below forces a removal.
    for (int i = 0; i < 3; ++i) {
        fake.advance(1000);
        ASSERT_TRUE(
            service.record_heavy_tool(HeavyToolRecord { std::nullopt, "t", zv::json::Object {}, "x", 1, 0, false }));
    }
    // The next record is now older than all the others. Trimming by age alone would delete it at
    // once, though its path has just been handed to the caller.
    fake.advance(-100000);
    auto back
        = service.record_heavy_tool(HeavyToolRecord { std::nullopt, "t", zv::json::Object {}, "late", 1, 0, false });
    ASSERT_TRUE(back);
    EXPECT_TRUE(fs::exists(back->result_path));
    auto doc = service.store().load_session_state(std::nullopt);
    ASSERT_EQ(doc->heavy_tool_results.size(), 5u);
    // The list is ordered by recorded time, so the late record goes to the end although it was
    // added last.
    EXPECT_EQ(doc->heavy_tool_results.back().result_path, back->result_path);
    // Of the two equal times the one listed first stays; the other makes room for the late record.
    EXPECT_TRUE(fs::exists(first->result_path));
    EXPECT_FALSE(fs::exists(second->result_path));
}

TEST_F(ServiceFixture, heavy_trim_deletes_only_inside_the_conversation_folder)
{
    fs::path const outside = temp.path / "keep.txt";
    std::ofstream(outside) << "precious";
    auto doc = service.store().new_session_state_doc("c");
    doc.heavy_tool_results.push_back(HeavyToolResultMeta { 0, "t", "x", 0, 0, false, outside.string(), "", "" });
    // This path begins with the conversation's folder and climbs out through "..", so comparing
    // the beginning of the text would take it for an inner file.
    doc.heavy_tool_results.push_back(HeavyToolResultMeta { 0, "t", "x", 0, 0, false,
        (dir() / "heavy_tool_results" / "c" / ".." / ".." / ".." / "keep.txt").string(), "", "" });
    // Two records at time 0, four later ones and the new one make seven; trimming to five drops
    // exactly the two with the outside paths. The records go, but files outside the folder stay.
    for (int i = 0; i < 4; ++i)
        doc.heavy_tool_results.push_back(HeavyToolResultMeta { 100 + i, "t", "x", 0, 0, false, "/nope", "", "" });
    ASSERT_TRUE(service.store().save_session_state(doc, "c"));
    ASSERT_TRUE(service.record_heavy_tool(HeavyToolRecord { "c", "t", zv::json::Object {}, "r", 1, 0, false }));
    EXPECT_EQ(service.store().load_session_state("c")->heavy_tool_results.size(), 5u);
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(ServiceFixture, heavy_result_without_data_folder)
{
    SessionStateService nowhere(SessionStateStore({ zv::make_error("none"), {} }, fake.clock()), {});
    // A data folder that cannot be determined comes back as an error with its cause behind
    // "app_data_dir: ", and nothing is recorded.
    auto reply = nowhere.record_heavy_tool(HeavyToolRecord { "c", "t", zv::json::Object {}, "r", 1, 0, false });
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "app_data_dir: none");
}

TEST(HeavyPreview, limits_count_characters)
{
    EXPECT_EQ(heavy_preview(std::string(500, 'a'), 500), std::string(500, 'a'));
    // 250 + 21 + 230 = 501 characters, one over the limit. The marker needs room as well, so only
    // 480 are kept and 21 are reported as cut, not 1.
    std::string const long_text = std::string(250, 'h') + std::string(21, 'm') + std::string(230, 't');
    EXPECT_EQ(heavy_preview(long_text, 500), std::string(250, 'h') + " ... (+21 ch.) ... " + std::string(230, 't'));
    std::string emoji;
    // 500 characters but 2000 bytes in UTF-8: it stays whole because the limit counts characters,
    // and a cut by bytes could split one.
    for (int i = 0; i < 500; ++i)
        emoji += "😀";
    EXPECT_EQ(heavy_preview(emoji, 500), emoji);
    std::string lines = "a\nb\n" + std::string(996, 'c');
    auto preview = heavy_preview(lines, 500);
    EXPECT_TRUE(preview.starts_with("a ↵ b ↵ ccc"));
    // With a limit of 800 the head takes 400 characters, and the five of " ... " come before the
    // bracket. The tail is 380, so 801 - 780 = 21 are cut.
    EXPECT_EQ(heavy_preview(std::string(801, 'x'), 800).find("(+21 ch.)"), 400u + 5);
    EXPECT_EQ(clean_heavy_name("mcp:fs/read"), "mcp_fs_read");
    // The parts that would lead to a parent folder do not survive the cleaning. A name with no
    // usable character, as in the next check, becomes empty, so callers must be ready for that.
    EXPECT_EQ(clean_heavy_name("../x"), "x");
    EXPECT_EQ(clean_heavy_name("éé"), "");
}

TEST(Detach, cuts_the_chain)
{
    // One cut: the chain before, the conversation it is cut after and its page, then the members
    // removed, those left and whether a group remains.
    struct Case {
        std::vector<std::string> chain;
        std::string id;
        std::optional<uint32_t> page;
        std::vector<std::string> removed;
        std::vector<std::string> left;
        bool still_grouped;
    };
    // Everything behind the id is removed. Cutting "A", "B", "C" after "B" removes "C" and keeps a
    // group of two; cutting after "A" would leave a single member, so the chain is emptied and the
    // group dissolved. An id at the end or not in the chain removes nothing, and with a repeated
    // id the first occurrence counts.
    for (auto const& c : { Case { { "A", "B" }, "A", std::nullopt, { "B" }, {}, false },
             Case { { "A", "B", "C" }, "B", 2, { "C" }, { "A", "B" }, true },
             Case { { "A", "B", "C" }, "A", std::nullopt, { "B", "C" }, {}, false },
             Case { { "A", "B", "C" }, "C", 5, {}, { "A", "B", "C" }, true },
             Case { { "A", "B" }, "Z", std::nullopt, {}, { "A", "B" }, true },
             Case { { "A", "B", "A" }, "A", std::nullopt, { "B", "A" }, {}, false } }) {
        SessionStateDoc doc = new_session_state_doc("x", "t");
        doc.convgroup_id = "A";
        doc.convgroup_title = "T";
        doc.convgroup_members = c.chain;
        doc.convgroup_page = c.page;
        doc.convgroup_next_page = 3;
        doc.convgroup_participants = { "A", "B", "C" };
        EXPECT_EQ(detach_conv_from_convgroup(doc, c.id), c.removed);
        EXPECT_EQ(doc.convgroup_members, c.left);
        EXPECT_EQ(doc.convgroup_id.has_value(), c.still_grouped);
        // The document's own page is cleared in every case, even when nobody was removed.
        EXPECT_EQ(doc.convgroup_page, std::nullopt);
        // In a group that remains, the cleared page becomes the next one: 2 after the cut at "B",
        // 5 for "C". Without a page the former value 3 stays.
        if (c.still_grouped)
            EXPECT_EQ(doc.convgroup_next_page, c.page.value_or(3));
        else
            EXPECT_EQ(doc.convgroup_next_page, std::nullopt);
        // The participants are not reduced by the cut, even when the group itself is dissolved.
        EXPECT_EQ(doc.convgroup_participants.size(), 3u);
    }
}

} // namespace
