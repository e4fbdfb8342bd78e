#include "shell_test_support.hpp"

#include <tools/shell/exec.hpp>

#include <core/json/codec.hpp>

using namespace zv::tools;
using namespace zv::tools::testing;

namespace {

class BgJobsTest : public ShellFixture {
protected:
    zv::Result<BgJobRecord> start(std::string id, std::string command, std::optional<std::string> conv = std::nullopt)
    {
        return bash_bg_start(BgStartArgs {
            std::move(id), std::move(command), m_project.string(), std::move(conv), std::nullopt, std::nullopt });
    }
    BgJobRecord wait_final(std::string const& id)
    {
        auto ended = wait_job_end(id);
        EXPECT_TRUE(ended) << id << " still runs";
        return ended ? *ended : *bash_bg_status(BgIdArgs { id });
    }
};

TEST_F(BgJobsTest, AStartAnswersARunningRecordAndTheEndIsRecorded)
{
    auto rec = start("bg-basic", "echo out; echo err >&2; exit 5");
    ASSERT_TRUE(rec) << rec.error().message;
    EXPECT_EQ(rec->status, BgJobStatus::running);
    EXPECT_FALSE(rec->finished_at);
    // An omitted `sandbox` means confined wherever this kernel can confine.
    auto caps = sandbox_capabilities();
    bool confined = caps.landlock_abi > 0 || caps.bwrap;
    EXPECT_EQ(rec->sandbox, confined);
    auto done = wait_final("bg-basic");
    EXPECT_EQ(done.status, BgJobStatus::done);
    EXPECT_EQ(done.exit_code, 5);
    EXPECT_EQ(done.stdout_text, "out\n");
    EXPECT_EQ(done.stderr_text, "err\n");
    ASSERT_TRUE(done.cpu_sample);
    EXPECT_EQ(done.cpu_sample->execution_id, "bg-basic");
    EXPECT_TRUE(done.finished_at);

    ASSERT_TRUE(eventually([] { return events().park_for("bg-basic").size() == 3; }));
    auto trail = events().park_for("bg-basic");
    EXPECT_EQ(trail[0].name, "tool_process_spawn_requested");
    EXPECT_EQ(trail[1].name, "tool_process_spawned");
    EXPECT_EQ(trail[2].name, "tool_process_exit");
    EXPECT_EQ(trail[0].detail.dump(),
        R"({"command_sha256_16":")" + command_sha256_16("echo out; echo err >&2; exit 5")
            + R"(","conv_id":null,"sandbox":)" + (confined ? "true" : "false")
            + R"(,"tool":"run_bash","tool_call_id":"bg-basic"})");
    EXPECT_EQ(trail[2].detail["status"], "done");
    EXPECT_EQ(trail[2].detail["exit_code"], 5);
    EXPECT_EQ(trail[2].detail["child_pid"], trail[1].detail["child_pid"]);
    ASSERT_TRUE(eventually([] { return events().page_for("bg-basic").size() == 1; }));
    EXPECT_EQ(events().page_for("bg-basic")[0].dump(), R"({"id":"bg-basic","status":"done"})");
}

TEST_F(BgJobsTest, CommandHashIsStableAndSensitiveToOneSpace)
{
    EXPECT_EQ(command_sha256_16(""), "e3b0c44298fc1c14");
    EXPECT_EQ(command_sha256_16("ls -l"), command_sha256_16("ls -l"));
    EXPECT_NE(command_sha256_16("ls -l"), command_sha256_16("ls  -l"));
}

TEST_F(BgJobsTest, KillEndsTheWholeTreeWithNothingLeftBehind)
{
    auto pid = std::to_string(::getpid());
    auto marker = "zvtree" + pid;
    // Three generations of sleeps, one of them in a subshell of a subshell; their durations are
    // this run's own, since another run of the suite may sleep beside it.
    auto rec = start("bg-tree", "sleep 301." + pid + " & ( sleep 302." + pid + " & ( exec -a " + marker + " sleep 303 ) & wait ) & wait", "conv-1");
    ASSERT_TRUE(rec);
    ASSERT_TRUE(eventually([&] { return std::system(("pgrep -f '^" + marker + "' >/dev/null").c_str()) == 0; }));
    ASSERT_TRUE(bash_bg_kill(BgIdArgs { "bg-tree" }));
    auto done = wait_final("bg-tree");
    EXPECT_EQ(done.status, BgJobStatus::killed);
    EXPECT_EQ(done.exit_code, 128 + 9);
    EXPECT_TRUE(eventually([&] {
        return std::system(("pgrep -f '^" + marker + "' >/dev/null").c_str()) != 0
            && std::system(("pgrep -f '^sleep 30[12]\\." + pid + "$' >/dev/null").c_str()) != 0;
    }));
    ASSERT_TRUE(eventually([] { return events().page_for("bg-tree").size() == 1; }));
    EXPECT_EQ(events().page_for("bg-tree")[0]["status"], "killed");
    auto trail = events().park_for("bg-tree");
    ASSERT_EQ(trail.size(), 3u);
    EXPECT_EQ(trail[2].detail["status"], "killed");
    EXPECT_EQ(trail[2].detail["conv_id"], "conv-1");
    // A second kill, and a kill of a finished job, change nothing.
    EXPECT_TRUE(bash_bg_kill(BgIdArgs { "bg-tree" }));
    EXPECT_EQ(bash_bg_status(BgIdArgs { "bg-tree" })->status, BgJobStatus::killed);
}

TEST_F(BgJobsTest, EachStreamKeepsItsFirstMillionBytes)
{
    auto rec = start("bg-caps", "head -c 1500000 /dev/zero | tr '\\0' a; head -c 10 /dev/zero | tr '\\0' b >&2");
    ASSERT_TRUE(rec);
    auto done = wait_final("bg-caps");
    EXPECT_EQ(done.stdout_text.size(), 1'000'000u);
    EXPECT_EQ(done.stderr_text, std::string(10, 'b'));
    EXPECT_TRUE(done.bytes_truncated);
}

TEST(BgJobBufferTest, AChunkThatExactlyFillsTheRoomIsNotATruncation)
{
    BgJob job;
    append_job_output(job, JobStream::out, std::string(k_job_stream_cap - 1, 'x'));
    append_job_output(job, JobStream::out, "y");
    EXPECT_FALSE(job.bytes_truncated);
    append_job_output(job, JobStream::err, "still room on stderr");
    EXPECT_FALSE(job.bytes_truncated);
    append_job_output(job, JobStream::out, "z");
    EXPECT_TRUE(job.bytes_truncated);
    EXPECT_EQ(job.out.size(), k_job_stream_cap);
}

TEST_F(BgJobsTest, DrainMarksInjectedAndKeepsTheOutput)
{
    ASSERT_TRUE(start("bg-drain", "printf 'x\\377y'"));
    wait_final("bg-drain");
    auto first = bash_bg_drain(BgIdArgs { "bg-drain" });
    auto second = bash_bg_drain(BgIdArgs { "bg-drain" });
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->injected);
    EXPECT_EQ(first->stdout_text, "x\xEF\xBF\xBDy");
    EXPECT_EQ(second->stdout_text, first->stdout_text);
}

TEST_F(BgJobsTest, RemoveForgetsTheIdButTheProcessRunsOnAndReportsItsEnd)
{
    ASSERT_TRUE(start("bg-remove", "sleep 0.5; touch removed-but-ran"));
    ASSERT_TRUE(bash_bg_remove(BgIdArgs { "bg-remove" }));
    auto status = bash_bg_status(BgIdArgs { "bg-remove" });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "job bg-remove introuvable");
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(m_project / "removed-but-ran"); }));
    EXPECT_TRUE(eventually([] { return events().page_for("bg-remove").size() == 1; }));
    EXPECT_TRUE(bash_bg_remove(BgIdArgs { "never-started" }));
}

TEST_F(BgJobsTest, AStartWhoseIdNamesARunningJobIsRefusedAndAFinishedOneIsReplaced)
{
    ASSERT_TRUE(start("bg-same", "sleep 30"));
    auto again = start("bg-same", "true");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "job bg-same déjà en cours");
    ASSERT_TRUE(bash_bg_kill(BgIdArgs { "bg-same" }));
    wait_final("bg-same");
    auto replaced = start("bg-same", "echo second");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(wait_final("bg-same").stdout_text, "second\n");
}

TEST_F(BgJobsTest, UnknownIdsAndBadProjectsAnswerTheirTexts)
{
    for (auto* call : { +[](BgIdArgs const& a) { return bash_bg_status(a).error().message; },
             +[](BgIdArgs const& a) { return bash_bg_drain(a).error().message; },
             +[](BgIdArgs const& a) { return bash_bg_promote(a).error().message; },
             +[](BgIdArgs const& a) { return bash_bg_kill(a).error().message; } })
        EXPECT_EQ(call(BgIdArgs { "nope" }), "job nope introuvable");
    write_text(m_project / "file", "");
    auto bad = bash_bg_start(BgStartArgs { "bg-x", "true", (m_project / "file").string(), {}, {}, {} });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "project_path invalide : " + (m_project / "file").string());
}

TEST_F(BgJobsTest, AnAgentReadsOnlyItsOwnConversationsJobs)
{
    ASSERT_TRUE(start("bg-scope-own", "echo mine", "conv-scope-a"));
    wait_final("bg-scope-own");
    auto status = [](std::string id, std::optional<std::string> conv) { return bash_bg_status(BgIdArgs { id, conv }); };
    // The owner, and the app's own reads without a conversation, get the record.
    ASSERT_TRUE(status("bg-scope-own", "conv-scope-a"));
    EXPECT_EQ(status("bg-scope-own", "conv-scope-a")->stdout_text, "mine\n");
    EXPECT_TRUE(status("bg-scope-own", std::nullopt));
    EXPECT_TRUE(status("bg-scope-own", ""));

    auto const none = "aucun job background pour cette conversation — `bash_bg_status` non utilisable";
    auto const elsewhere = "job background introuvable pour cette conversation";
    EXPECT_EQ(status("bg-scope-own", "conv-scope-b").error().message, none);
    ASSERT_TRUE(start("bg-scope-other", "true", "conv-scope-b"));
    wait_final("bg-scope-other");
    struct Case {
        char const* id;
        char const* conv;
        char const* text;
    };
    for (auto const& c : { Case { "bg-scope-own", "conv-scope-b", elsewhere },
             Case { "bg-scope-other", "conv-scope-a", elsewhere }, Case { "bg-scope-nope", "conv-scope-a", elsewhere },
             Case { "bg-scope-other", "conv-scope-c", none } }) {
        auto refused = status(c.id, c.conv);
        ASSERT_FALSE(refused) << c.id << " in " << c.conv;
        EXPECT_EQ(refused.error().message, c.text) << c.id << " in " << c.conv;
    }
    EXPECT_TRUE(status("bg-scope-other", "conv-scope-b"));
}

TEST_F(BgJobsTest, ListIsOrderedOldestFirstAndEmptyAsAnArray)
{
    for (auto const& r : bash_bg_list())
        (void)bash_bg_remove(BgIdArgs { r.id });
    EXPECT_EQ(zv::json::to_text(bash_bg_list()), "[]");
    ASSERT_TRUE(start("bg-list-a", "true"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(start("bg-list-0", "true"));
    auto list = bash_bg_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "bg-list-a");
    EXPECT_EQ(list[1].id, "bg-list-0");
    // Ended and gone before the fixture removes their project, so no later test sees them.
    for (auto id : { "bg-list-a", "bg-list-0" }) {
        wait_final(id);
        (void)bash_bg_remove(BgIdArgs { id });
    }
}

TEST(BgJobRecordTest, ARunningJobIsWrittenWithItsNulls)
{
    BgJobRecord r;
    r.id = "bg-1";
    r.command = "ls";
    r.started_at = 7;
    EXPECT_EQ(zv::json::to_text(r),
        R"({"id":"bg-1","command":"ls","conv_id":null,"sandbox":false,"started_at":7,"finished_at":null,"status":"running","exit_code":null,"stdout":"","stderr":"","bytes_truncated":false,"promoted_mid_exec":false,"injected":false,"cpu_sample":null})");
}

TEST(BgJobFileNameTest, IdsAreReducedBeforeBecomingFileNames)
{
    EXPECT_EQ(file_safe_id("bg-call_1"), "bg-call_1");
    EXPECT_EQ(file_safe_id("../../etc/x y"), "etcxy");
    EXPECT_EQ(file_safe_id(std::string(100, 'a')).size(), 64u);
}

} // namespace
