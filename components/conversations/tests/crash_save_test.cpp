/*
 * Checks that saving a conversation survives process death and fork. One test repeatedly kills a
 * child in the middle of its saves and compares the file on disk with the save numbers the child
 * acknowledged through a pipe. The other forks after the parent has saved and expects the child's
 * own save to finish.
 */
#include <conversations/indexer.hpp>
#include <conversations/store.hpp>

#include "temp_dir.hpp"

#include <chrono>
#include <core/json.hpp>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zv::conversations;
using zv::conversations::test_support::TempDir;
namespace json = zv::json;
namespace ts = zv::conversations::test_support;

namespace {

// The padding letter also depends on the number: 27 gives 27 % 26 = 1, so the letter 'b'. Old and
// new content can thus be told apart in the middle of the file too.
std::string payload_of(uint32_t n)
{
    // Large enough that a write takes several system calls; the tail repeats the number so a
    // torn file cannot read back as whole.
    return R"({"convId":"c","n":)" + std::to_string(n) + R"(,"pad":")" + std::string(200000, 'a' + n % 26) + R"(","m":)"
        + std::to_string(n) + "}";
}

// Runs in the child until it is killed. A number goes into the pipe only after conv_save has
// succeeded, so whatever the parent reads was already reported as saved.
[[noreturn]] void save_forever(std::filesystem::path folder, uint32_t first, int ack_fd)
{
    for (uint32_t n = first;; ++n) {
        if (conv_save(folder, "c", payload_of(n), json::Value()))
            (void)!::write(ack_fd, &n, sizeof n);
    }
}

} // namespace

TEST(CrashDuringSave, KilledWriterLeavesAWholeDocumentWithEveryAcknowledgedSave)
{
    TempDir t;
    auto folder = t.path / "conversations";
    // Under load every kill can land before the child made the folder.
    std::filesystem::create_directories(folder);
    // The fixed seed repeats the same generator sequence in each run; where a kill lands in a save
    // still depends on scheduling.
    std::mt19937 rng(12345);
    uint32_t next = 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rounds = 0;
    for (; rounds < 300 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            save_forever(folder, next, fds[1]);
        }
        ::close(fds[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 8000)(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The parent closed its write end above and the child is dead, so read reaches end of file
        // once the buffered numbers are drained. The last one read is the highest acknowledged
        // save.
        uint32_t acked = 0;
        uint32_t n = 0;
        while (::read(fds[0], &n, sizeof n) == sizeof n)
            acked = n;
        ::close(fds[0]);

        // A missing file is acceptable only if nothing was acknowledged, as when the kill came
        // before the first save completed.
        if (!std::filesystem::exists(folder / "conv__c.json")) {
            ASSERT_EQ(acked, 0u) << "an acknowledged save vanished in round " << rounds;
            continue;
        }
        auto doc = json::parse(ts::read_text(folder / "conv__c.json"));
        ASSERT_TRUE(doc) << "torn document in round " << rounds << ": " << doc.error().message;
        auto stored = doc->find("n")->as_uint();
        ASSERT_EQ(doc->find("m")->as_uint(), stored);
        ASSERT_EQ(doc->find("pad")->as_string(), std::string(200000, 'a' + stored % 26));
        // The stored number may be higher than the acknowledged one: a child killed after saving 8
        // but before writing 8 to the pipe leaves acked at 7 and stored at 8.
        if (acked) {
            ASSERT_GE(stored, acked) << "acknowledged save lost in round " << rounds;
        }
        // Each round starts above what is on disk, so a leftover from an earlier round cannot
        // satisfy the check against acked. With next at 1 and 5 stored, the next child starts at
        // 6.
        next = std::max<uint32_t>(next, static_cast<uint32_t>(stored)) + 1;
    }
    EXPECT_GE(rounds, 50);
    // Killed writers may leave temporary files behind, so those are allowed beside the document,
    // its sidecar and the search index.
    for (auto const& e : std::filesystem::directory_iterator(folder)) {
        auto name = e.path().filename().string();
        EXPECT_TRUE(name == "conv__c.json" || name == ".meta__c.json" || name.ends_with(".tmp")
            || name.starts_with("search_index"))
            << name;
    }
}

TEST(CrashDuringSave, AChildForkedAfterASaveSavesToo)
{
    TempDir t;
    auto folder = t.path / "conversations";
    // The parent's save leaves its helper thread behind, which a forked child does not have.
    ASSERT_TRUE(conv_save(folder, "c", payload_of(1), json::Value()));
    // Forked while the indexer holds none of its locks.
    for (int i = 0; i < 6000 && indexer_backlog() != std::pair<uint64_t, bool> { 0, false }; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _Exit ends the child without running destructors or exit handlers, so it neither cleans up
    // the parent's temporary folder nor continues the test run.
    if (pid == 0)
        std::_Exit(conv_save(folder, "c", payload_of(2), json::Value()) ? 0 : 1);
    int status = 0;
    // Generous: a child left waiting for that thread would never end by itself.
    for (int i = 0; i < 6000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop already reaped the child, this call returns -1 rather than 0, and status keeps
    // the value from the loop. Only a child that is still running gets killed.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the child's save never ended";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(json::parse(ts::read_text(folder / "conv__c.json"))->find("n")->as_uint(), 2u);
}
