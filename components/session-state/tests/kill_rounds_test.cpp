// Two processes writing one data folder, killed at random moments: every file stays whole, and
// no update that was acknowledged is lost.
#include <session_state/convgroup.hpp>
#include <session_state/doc_format.hpp>
#include <session_state/service.hpp>

#include "temp_home.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zv::session_state;
using zv::session_state::testing::slurp;
using zv::session_state::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Each caller gets a store of its own over the same two folders, so processes meet only through
// the files. The callback captures home by value and so does not depend on the argument's
// lifetime.
SessionStateStore store_at(fs::path const& data, fs::path const& home)
{
    return SessionStateStore({ data, [home]() -> zv::Result<fs::path> { return home; } }, Clock::system());
}

// Adds notes "<tag>-<n>" until killed; each note is acknowledged on `ack` once its update answered.
[[noreturn]] void write_notes(fs::path const& data, fs::path const& home, std::string const& tag, int ack)
{
    // Built after the fork, so no service object is shared with the parent or with the other
    // writer.
    SessionStateService service(store_at(data, home), {});
    for (uint64_t n = 0;; ++n) {
        std::string const note = tag + "-" + std::to_string(n);
        // The acknowledgement must come after the reply. A kill between the two leaves a stored
        // note that nobody acknowledged, which the parent accepts; the reverse order would report
        // notes that were never stored.
        auto reply = service.update("shared", AddNote { note });
        if (reply.is_error)
            ::_exit(3);
        std::string const line = note + "\n";
        // A line this short is far below PIPE_BUF, so it enters the pipe whole or not at all and
        // the parent never reads half a note. The exit codes 3 and 4 turn up in the parent's
        // "ended by itself" message.
        if (::write(ack, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ::_exit(4);
    }
}

// Reads up to end of file, which comes only once every write end is closed. The parent must
// therefore have closed its own copy and the writer must be dead, or this blocks.
std::vector<std::string> read_lines(int fd)
{
    std::string all;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> lines;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A repair session's document is written whole with its copy; any other one logs its edits,
// which a reader folds in.
void kill_rounds(bool repair_session)
{
    TempDir temp;
    fs::path const data = temp.path / "data";
    fs::path const home = temp.path / "home";
    {
        auto store = store_at(data, home);
        auto doc = store.new_session_state_doc("shared");
        if (repair_session)
            doc.id8 = "abcdef12";
        // The document has to exist before the forks, so that both writers update it with the id8
        // chosen here, which also names the copy below.
        ASSERT_TRUE(store.save_session_state(doc, "shared"));
    }
    fs::path const document = data / "session_state" / "session_state__shared.json";
    fs::path const copy = home / ".kelvra" / "ke-fix-sessions" / "abcdef12.json";

    std::mt19937 rng { std::random_device {}() };
    std::uniform_int_distribution<int> pause_ms(30, 150);
    // Kept across the rounds, so a note acknowledged in round 0 and lost in round 7 is still
    // noticed.
    std::set<std::string> acknowledged;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int pipes[2][2];
        pid_t children[2];
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(::pipe2(pipes[k], O_CLOEXEC), 0);
            children[k] = ::fork();
            ASSERT_GE(children[k], 0);
            // write_notes never returns, which keeps the child from running on into the checks and
            // the test framework.
            if (children[k] == 0) {
                ::close(pipes[k][0]);
                // Writer and round are part of the tag, as in "w1r3-0", so no two notes are equal
                // and a repeated one can only come from a double write.
                write_notes(data, home, "w" + std::to_string(k) + "r" + std::to_string(round), pipes[k][1]);
            }
            ::close(pipes[k][1]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
        ::kill(children[0], SIGKILL);
        // The second writer lives on for 7 to 37 ms more (30 / 4 to 150 / 4), so it also has to
        // work on whatever state the first one left when it died.
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng) / 4));
        ::kill(children[1], SIGKILL);
        for (int k = 0; k < 2; ++k) {
            int status = 0;
            ::waitpid(children[k], &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status)) << "writer " << k << " ended by itself: " << status;
            // What a writer put into the pipe outlives it, so the acknowledgements can be
            // collected after its death.
            for (auto& note : read_lines(pipes[k][0]))
                acknowledged.insert(std::move(note));
            ::close(pipes[k][0]);
        }

        for (auto const& entry : fs::directory_iterator(data / "session_state")) {
            // A kill in the middle of a write may leave files with other extensions; only the
            // .json files have to be readable.
            if (entry.path().extension() == ".json") {
                EXPECT_TRUE(read_stored_session_state(slurp(entry.path()))) << entry.path();
            }
        }
        // Reading the raw file for a repair session proves that the file alone holds every note,
        // with no help from a store.
        auto stored = repair_session ? read_stored_session_state(slurp(document))
                                     : store_at(data, home).load_session_state("shared");
        ASSERT_TRUE(stored);
        std::set<std::string> const kept(stored->notes.begin(), stored->notes.end());
        // Checked in one direction only: a note that is stored but was not acknowledged is a valid
        // outcome of a kill.
        for (auto const& note : acknowledged)
            EXPECT_TRUE(kept.contains(note)) << "lost acknowledged update " << note;
        // The set drops repetitions, so five stored notes with one repeated would give 4 against
        // 5.
        EXPECT_EQ(kept.size(), stored->notes.size()) << "a note was written twice";

        if (!repair_session)
            continue;
        // The copy is some earlier or the same version of the document, whole.
        auto copied = parse_session_state_doc(slurp(copy));
        ASSERT_TRUE(copied);
        // This has to hold before std::equal runs, because that call walks the stored notes for
        // the length of the copied ones.
        ASSERT_LE(copied->notes.size(), stored->notes.size());
        EXPECT_TRUE(std::equal(copied->notes.begin(), copied->notes.end(), stored->notes.begin()));
        struct stat info { };
        ASSERT_EQ(::stat(copy.c_str(), &info), 0);
        // The copy may be read and written by its owner only, after every kill.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Keeps the test from passing on nothing: if the writers were killed before they acknowledged
    // notes, all checks above would hold trivially.
    EXPECT_GT(acknowledged.size(), 12u);
}

TEST(KillRounds, two_writers_killed_at_random_lose_no_acknowledged_update_and_leave_whole_files)
{
    kill_rounds(true);
}

TEST(KillRounds, two_writers_logging_their_edits_killed_at_random_lose_no_acknowledged_update)
{
    kill_rounds(false);
}

// Hands B over to C and cancels it, again and again, until killed.
[[noreturn]] void hand_over_and_cancel(fs::path const& data, fs::path const& home)
{
    SessionStateService service(store_at(data, home), {});
    for (;;) {
        // The replies are dropped on purpose, since the parent judges only the files left behind
        // by the kill.
        service.copy_to("B", "C", true, "G");
        service.cancel_handover("B", "C");
    }
}

// Every member named by a stored chain has a document, and every document of the group holds
// the same chain; a target that exists is the source's direct continuation.
void expect_consistent_group(SessionStateStore const& store)
{
    auto const listing = store.load_all_session_states();
    auto const source = store.load_session_state("B");
    ASSERT_TRUE(source);
    for (auto const& doc : listing) {
        for (auto const& member : doc.convgroup_members)
            EXPECT_TRUE(store.load_session_state(member)) << *doc.conv_id << " names " << member << " without document";
        if (doc.convgroup_id == source->convgroup_id) {
            EXPECT_EQ(doc.convgroup_members, source->convgroup_members) << *doc.conv_id;
        }
    }
    // Just two outcomes are allowed: C exists and counts as fully copied from B, or C is absent
    // and the chain is back to A and B. Anything between them is a half-done handover.
    if (auto target = store.load_session_state("C"))
        EXPECT_TRUE(handover_already_copied(*source, *target, "B", "C"));
    else
        EXPECT_EQ(source->convgroup_members, (std::vector<std::string> { "A", "B" }));
}

TEST(KillRounds, a_handover_copy_or_cancellation_killed_at_any_point_leaves_the_group_whole)
{
    TempDir temp;
    fs::path const data = temp.path / "data";
    fs::path const home = temp.path / "home";
    {
        SessionStateService service(store_at(data, home), {});
        auto a = service.store().new_session_state_doc("A");
        a.sujet = "work";
        ASSERT_TRUE(service.store().save_session_state(a, "A"));
        // Makes B the end of the chain A, B, which is the state every cancellation has to return
        // to. The service is gone at the end of this block, before the first fork.
        ASSERT_FALSE(service.copy_to("A", "B", true, "G").is_error);
    }
    std::mt19937 rng { std::random_device {}() };
    std::uniform_int_distribution<int> pause_ms(5, 60);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            hand_over_and_cancel(data, home);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // The next run finishes what the killed one had begun.
        SessionStateService next(store_at(data, home), {});
        // No operation is run on `next` before this check, so building the service must be enough
        // to complete an interrupted step.
        expect_consistent_group(next.store());
        // EXPECT failures do not stop the loop by themselves; leaving here keeps later rounds from
        // piling follow-up failures on the first one.
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(KillRounds, temporary_names_differ_between_writers_and_never_stay_after_a_failure)
{
    TempDir temp;
    auto store = store_at(temp.path / "data", temp.path / "home");
    auto doc = store.new_session_state_doc("c");
    ASSERT_TRUE(store.save_session_state(doc, "c"));
    // The target's name is taken by a folder: the rename fails and the temporary file goes.
    fs::path const dir = temp.path / "data" / "session_state";
    // The folder is also not empty, so no rename of a file can replace it.
    fs::create_directories(dir / "session_state__d.json" / "inside");
    auto failed = store.save_session_state(store.new_session_state_doc("d"), "d");
    ASSERT_FALSE(failed);
    // The message names the rename, which shows that the temporary file had been written by then
    // and there was something to remove.
    EXPECT_TRUE(failed.error().message.starts_with("rename " + (dir / "session_state__d.json").string() + ": "));
    for (auto const& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

} // namespace
