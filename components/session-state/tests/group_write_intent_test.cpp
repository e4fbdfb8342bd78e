#include <session_state/group_write_intent.hpp>
#include <session_state/store.hpp>

#include "fake_clock.hpp"
#include "temp_home.hpp"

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

} // namespace
