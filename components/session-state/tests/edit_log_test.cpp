// Edits logged beside their document: what a reader folds in, what it leaves out, and the whole
// write that takes the log's place.
#include <session_state/doc_format.hpp>
#include <session_state/service.hpp>

#include "edit_log.hpp"
#include "fake_clock.hpp"
#include "temp_home.hpp"

#include <core/json/codec.hpp>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace zv::session_state;
using zv::session_state::testing::FakeClock;
using zv::session_state::testing::slurp;
using zv::session_state::testing::TempDir;
namespace fs = std::filesystem;

namespace {

struct Folder {
    TempDir temp;
    FakeClock clock;
    SessionStateStore store() const
    {
        auto home = temp.path / "home";
        return SessionStateStore({ temp.path / "data", [home]() -> zv::Result<fs::path> { return home; } }, clock.clock());
    }
    fs::path document() const { return temp.path / "data" / "session_state" / "session_state__c1.json"; }
    fs::path log() const { return edit_log::path_beside(document()); }
    // What another process, with nothing kept, reads.
    std::optional<SessionStateDoc> fresh_read() const { return store().load_session_state("c1"); }
};

std::vector<std::string> todo_texts(SessionStateDoc const& doc)
{
    std::vector<std::string> out;
    for (auto const& item : doc.todo)
        out.push_back(item.text);
    return out;
}

} // namespace

TEST(EditLog, edits_after_the_first_are_logged_and_read_back_by_another_reader)
{
    Folder f;
    SessionStateService service(f.store(), {});
    ASSERT_FALSE(service.update("c1", AddTodo { "un" }).is_error);
    std::string const whole = slurp(f.document());
    f.clock.advance(1000);
    ASSERT_FALSE(service.update("c1", AddTodo { "deux" }).is_error);
    ASSERT_FALSE(service.update("c1", MarkTodoDone { 0, std::nullopt, true }).is_error);
    ASSERT_FALSE(service.update("c1", SetField { "sujet", "Sujet" }).is_error);

    // The document stays as it was written whole; the log holds the three edits.
    EXPECT_EQ(slurp(f.document()), whole);
    ASSERT_TRUE(fs::exists(f.log()));
    auto read = f.fresh_read();
    ASSERT_TRUE(read);
    auto live = service.read("c1").state;
    ASSERT_TRUE(live);
    EXPECT_EQ(write_session_state_doc(*read), write_session_state_doc(*live));
    EXPECT_EQ(todo_texts(*read), (std::vector<std::string> { "un", "deux" }));
    EXPECT_TRUE(read->todo[0].done);
    EXPECT_EQ(read->updated_at, "2025-03-07T09:04:06Z");
}

TEST(EditLog, the_kept_document_follows_every_kind_of_logged_edit)
{
    // The store brings what it keeps forward by replaying each logged edit: the reply, the event,
    // a later read and another reader's parse of the files must all agree after every kind.
    Folder f;
    std::vector<std::string> events;
    SessionStateService service(f.store(), [&](std::string_view, std::string payload) { events.push_back(payload); });
    ASSERT_FALSE(service.update("c1", AddTodo { "un" }).is_error);
    std::vector<UpdateOp> const ops { AddTodo { "deux" }, MarkTodoDone { 0, std::nullopt, true },
        SetField { "phase", "2.1" }, SetField { "sujet", "Sujet" }, AddCommit { "abcdef12", "Premier" },
        GateOpen { "Fusionner ?", std::string("ke_fix_merge") }, GateClose { std::string("oui") },
        AddReference { " a.cpp ", std::string("vu") }, AddNote { "une note" },
        SetUsage { 10, 20, 0, 0, 1000, 0.5, 2 }, AddUsageRound { std::string("r1"), std::string("m"), 1, 2, 0, 0, 3, 0.1, 40 },
        RemoveTodo { std::nullopt, std::string("un") }, RemoveReference { 0 }, RemoveNote { 0, std::nullopt, std::nullopt },
        SetField { "phase", "✓ fini" }, SetField { "done_title", "Terminé" } };
    for (auto const& op : ops) {
        f.clock.advance(1500);
        auto reply = service.update("c1", op);
        ASSERT_FALSE(reply.is_error) << zv::json::to_text(op) << ": " << reply.content;
        ASSERT_TRUE(reply.state);
        std::string const written = write_session_state_doc(*reply.state);
        auto kept = service.read("c1").state;
        auto fresh = f.fresh_read();
        ASSERT_TRUE(kept && fresh);
        EXPECT_EQ(write_session_state_doc(*kept), written) << zv::json::to_text(op);
        EXPECT_EQ(write_session_state_doc(*fresh), written) << zv::json::to_text(op);
        EXPECT_EQ(events.back(), R"({"conv_id":"c1","state":)" + zv::json::to_sorted_text(*reply.state) + "}");
    }
    EXPECT_TRUE(fs::exists(f.log()));

    // A refused edit leaves what is kept as it was.
    auto const before = write_session_state_doc(*service.read("c1").state);
    EXPECT_TRUE(service.update("c1", RemoveTodo { 99, std::nullopt }).is_error);
    EXPECT_EQ(write_session_state_doc(*service.read("c1").state), before);
    EXPECT_EQ(write_session_state_doc(*f.fresh_read()), before);
}

TEST(EditLog, a_torn_last_edit_and_a_log_of_another_version_are_left_out)
{
    Folder f;
    {
        SessionStateService service(f.store(), {});
        ASSERT_FALSE(service.update("c1", AddTodo { "un" }).is_error);
        ASSERT_FALSE(service.update("c1", AddTodo { "deux" }).is_error);
    }
    // A kill in the middle of the next append.
    {
        std::ofstream out(f.log(), std::ios::app);
        out << R"({"now_ms":1741338245000,"op":{"operation":"add_todo","te)";
    }
    auto read = f.fresh_read();
    ASSERT_TRUE(read);
    EXPECT_EQ(todo_texts(*read), (std::vector<std::string> { "un", "deux" }));

    // The next edit starts on a whole line and is read back.
    {
        SessionStateService service(f.store(), {});
        ASSERT_FALSE(service.update("c1", AddTodo { "trois" }).is_error);
    }
    read = f.fresh_read();
    ASSERT_TRUE(read);
    EXPECT_EQ(todo_texts(*read), (std::vector<std::string> { "un", "deux", "trois" }));

    // A document written whole by someone else: the old log no longer follows it.
    auto replaced = read_stored_session_state(slurp(f.document()));
    ASSERT_TRUE(replaced);
    replaced->todo.clear();
    fs::path const temporary = f.document().string() + ".other";
    {
        std::ofstream out(temporary);
        out << write_session_state_doc(*replaced);
    }
    fs::rename(temporary, f.document());
    read = f.fresh_read();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->todo.empty());
}

TEST(EditLog, a_whole_write_and_a_removal_take_the_log_with_them)
{
    Folder f;
    SessionStateService service(f.store(), {});
    ASSERT_FALSE(service.update("c1", AddTodo { "un" }).is_error);
    ASSERT_FALSE(service.update("c1", AddTodo { "deux" }).is_error);
    ASSERT_TRUE(fs::exists(f.log()));
    // A write of the document whole (the chronometer's, a handover's) holds what was logged.
    auto current = service.read("c1").state;
    ASSERT_TRUE(current);
    ASSERT_TRUE(service.store().save_session_state(*current, "c1"));
    EXPECT_FALSE(fs::exists(f.log()));
    auto whole = read_stored_session_state(slurp(f.document()));
    ASSERT_TRUE(whole);
    EXPECT_EQ(todo_texts(*whole), (std::vector<std::string> { "un", "deux" }));

    ASSERT_FALSE(service.update("c1", AddTodo { "trois" }).is_error);
    ASSERT_TRUE(fs::exists(f.log()));
    ASSERT_TRUE(f.store().remove_session_state("c1"));
    EXPECT_FALSE(fs::exists(f.log()));
    EXPECT_FALSE(f.fresh_read());
}

TEST(EditLog, a_log_past_the_documents_size_is_folded_into_it)
{
    Folder f;
    SessionStateService service(f.store(), {});
    ASSERT_FALSE(service.update("c1", AddTodo { "premier" }).is_error);
    // Each edit is longer than the small document: the log soon passes its floor and is folded in.
    std::string const long_text(300, 'x');
    for (int i = 0; i < 400; ++i)
        ASSERT_FALSE(service.update("c1", AddTodo { long_text + std::to_string(i) }).is_error);
    EXPECT_LT(fs::exists(f.log()) ? fs::file_size(f.log()) : 0, 80'000u);
    auto whole = read_stored_session_state(slurp(f.document()));
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->todo.size(), 100u);
    auto read = f.fresh_read();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->todo.size(), 401u);
    EXPECT_EQ(read->todo.back().text, long_text + "399");
}

TEST(EditLog, a_document_written_reads_back_as_the_same_document)
{
    // The store keeps what it wrote instead of reading it again: the round trip must be exact.
    char const* source = std::getenv("ZV_SOURCE_DIR");
    ASSERT_TRUE(source);
    for (auto const& entry : fs::directory_iterator(fs::path(source) / "components" / "session-state" / "tests" / "corpus")) {
        auto doc = read_stored_session_state(slurp(entry.path()));
        if (!doc)
            continue;
        std::string const written = write_session_state_doc(*doc);
        auto again = read_stored_session_state(written);
        ASSERT_TRUE(again) << entry.path();
        EXPECT_EQ(write_session_state_doc(*again), written) << entry.path();
        EXPECT_EQ(zv::json::to_sorted_text(*again), zv::json::write(session_state_doc_tree(*doc))) << entry.path();
    }
}
