#include <session_state/group_write_intent.hpp>
#include <session_state/store.hpp>

#include "fake_clock.hpp"
#include "temp_home.hpp"

#include <core/json/reader.hpp>
#include <core/json/writer.hpp>

#include <gtest/gtest.h>

using namespace zv::session_state;
using zv::session_state::testing::FakeClock;
using zv::session_state::testing::TempDir;
namespace fs = std::filesystem;

namespace {

struct GroupWrites : ::testing::Test {
    TempDir temp;
    FakeClock fake;
    SessionStateStore store() const
    {
        auto home_path = temp.path / "home";
        return SessionStateStore(
            { temp.path / "data", [home_path]() -> zv::Result<fs::path> { return home_path; } }, fake.clock());
    }
    SessionStateDoc doc(std::string const& conv, std::string const& sujet) const
    {
        auto d = store().new_session_state_doc(conv);
        d.sujet = sujet;
        return d;
    }
    // The group: "a" rewritten and "b" removed, its intent recorded now.
    void record_group()
    {
        auto s = store();
        ASSERT_TRUE(s.save_session_state(doc("a", "avant"), "a"));
        ASSERT_TRUE(s.save_session_state(doc("b", "cible"), "b"));
        fake.advance(5'000);
        GroupWriteIntent intent { { SessionStateWrite { doc("a", "groupe"), std::nullopt, "a" } }, { "b" }, {} };
        ASSERT_TRUE(record_group_write_intent(s, intent));
    }
};

TEST_F(GroupWrites, a_group_cut_short_is_finished_by_the_next_writer)
{
    record_group();
    auto s = store();
    fake.advance(1'000);
    EXPECT_TRUE(finish_pending_group_write(s));
    EXPECT_EQ(s.load_session_state("a")->sujet, "groupe");
    EXPECT_FALSE(s.load_session_state("b"));
    EXPECT_FALSE(has_pending_group_write(s));
}

TEST_F(GroupWrites, a_left_over_intent_does_not_undo_documents_written_after_it)
{
    record_group();
    auto s = store();
    // The group went through, its intent stayed, and later writes changed both targets.
    ASSERT_TRUE(s.save_session_state(doc("a", "groupe"), "a"));
    ASSERT_TRUE(s.remove_session_state("b"));
    fake.advance(60'000);
    ASSERT_TRUE(s.save_session_state(doc("a", "plus récent"), "a"));
    ASSERT_TRUE(s.save_session_state(doc("b", "recréée"), "b"));
    EXPECT_TRUE(finish_pending_group_write(s));
    EXPECT_EQ(s.load_session_state("a")->sujet, "plus récent");
    EXPECT_EQ(s.load_session_state("b")->sujet, "recréée");
    EXPECT_FALSE(has_pending_group_write(s));
}

// Stamps count whole seconds: a replay must tell the group's own step from a later writer's
// document of that same second, and still finish a group cut short within it.
TEST_F(GroupWrites, a_replay_in_the_same_second_keeps_a_later_writers_document)
{
    auto s = store();
    ASSERT_TRUE(s.save_session_state(doc("a", "avant"), "a"));
    ASSERT_TRUE(s.save_session_state(doc("b", "cible"), "b"));
    GroupWriteIntent intent { { SessionStateWrite { doc("a", "groupe"), std::nullopt, "a" } }, { "b" }, {} };
    ASSERT_TRUE(record_group_write_intent(s, intent));
    // The group went through; its intent could not be removed; later writes of the same second.
    ASSERT_TRUE(s.save_session_state(doc("a", "groupe"), "a"));
    ASSERT_TRUE(s.remove_session_state("b"));
    ASSERT_TRUE(s.save_session_state(doc("a", "plus récent"), "a"));
    ASSERT_TRUE(s.save_session_state(doc("b", "recréée"), "b"));
    ASSERT_EQ(s.load_session_state("a")->updated_at, doc("a", "groupe").updated_at) << "one second for all";
    EXPECT_TRUE(finish_pending_group_write(s));
    EXPECT_EQ(s.load_session_state("a")->sujet, "plus récent");
    EXPECT_EQ(s.load_session_state("b")->sujet, "recréée");

    // The twin: a group cut short in that second is finished.
    GroupWriteIntent again { { SessionStateWrite { doc("a", "groupe 2"), std::nullopt, "a" } }, { "b" }, {} };
    ASSERT_TRUE(record_group_write_intent(s, again));
    EXPECT_TRUE(finish_pending_group_write(s));
    EXPECT_EQ(s.load_session_state("a")->sujet, "groupe 2");
    EXPECT_FALSE(s.load_session_state("b"));
    EXPECT_FALSE(has_pending_group_write(s));
}

// An intent written before the targets' contents were kept in it still reads and replays.
TEST_F(GroupWrites, an_intent_without_the_targets_contents_is_still_finished)
{
    record_group();
    auto s = store();
    auto path = s.session_state_dir().value() / "group_write.intent";
    auto tree = zv::json::parse(zv::session_state::testing::slurp(path)).value();
    auto& root = tree.as_object();
    root.erase("removed_before");
    for (auto& entry : root["writes"].as_array())
        entry.as_object().erase("before");
    ASSERT_TRUE(zv::fs::atomic_write(path, zv::json::write(tree), 0600));
    fake.advance(1'000);
    EXPECT_TRUE(finish_pending_group_write(s));
    EXPECT_EQ(s.load_session_state("a")->sujet, "groupe");
    EXPECT_FALSE(s.load_session_state("b"));
}

} // namespace
