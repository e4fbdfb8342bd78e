#include "shell_test_support.hpp"

#include <tools/shell/exec.hpp>

#include <core/json/codec.hpp>

using namespace zv::tools;
using namespace zv::tools::testing;

namespace {

class ExecTest : public ShellFixture {
protected:
    BashArgs args(std::string command, std::optional<std::string> id = std::nullopt)
    {
        BashArgs a;
        a.command = std::move(command);
        a.project_path = m_project.string();
        a.id = std::move(id);
        return a;
    }
};

bool listed(std::string const& id)
{
    for (auto const& r : bash_bg_list())
        if (r.id == id)
            return true;
    return false;
}

TEST_F(ExecTest, ProjectPathNamingAFileIsRefusedBeforeAnythingStarts)
{
    write_text(m_project / "f.txt", "x");
    auto a = args("touch started");
    a.project_path = (m_project / "f.txt").string();
    auto r = run_bash_process(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "project_path invalide : " + a.project_path);
    EXPECT_FALSE(std::filesystem::exists(m_project / "started"));
}

TEST_F(ExecTest, ExitCodeOutputAndCpuSampleOfADirectRun)
{
    auto r = run_bash_process(args("echo out; echo err >&2; exit 3"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->stdout_text, "out\n");
    EXPECT_EQ(r->stderr_text, "err\n");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->interrupted);
    EXPECT_FALSE(r->sandbox_blocked);
    EXPECT_FALSE(r->sandbox_used);
    ASSERT_TRUE(r->cpu_sample);
    EXPECT_TRUE(r->cpu_sample->execution_id.starts_with("bash-"));
    EXPECT_EQ(r->cpu_sample->leaf_ids, std::vector<std::string> { "subprocess:" + r->cpu_sample->execution_id });
    EXPECT_EQ(r->cwd, m_project.string());
}

TEST_F(ExecTest, ReportedFolderFollowsACdInsideTheProjectButNeverLeavesIt)
{
    std::filesystem::create_directories(m_project / "sub" / "deeper");
    auto inside = run_bash_process(args("cd sub/deeper"));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->cwd, (m_project / "sub" / "deeper").string());
    auto outside = run_bash_process(args("cd /"));
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->cwd, m_project.string());
}

TEST_F(ExecTest, RelativeCwdIsTakenFromTheProject)
{
    std::filesystem::create_directories(m_project / "src");
    auto a = args("pwd");
    a.cwd = "src";
    auto r = run_bash_process(a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, (m_project / "src").string() + "\n");
}

TEST_F(ExecTest, OutputIsCutAt200000BytesWithANote)
{
    struct Case {
        int bytes;
        bool noted;
    };
    for (auto c : { Case { 200000, false }, Case { 200001, true } }) {
        auto r = run_bash_process(args("head -c " + std::to_string(c.bytes) + " /dev/zero | tr '\\0' a"));
        ASSERT_TRUE(r);
        if (c.noted)
            EXPECT_EQ(r->stdout_text,
                std::string(200000, 'a') + "\n\n[output tronqué : 200001 bytes au total, 200000 affichés]");
        else
            EXPECT_EQ(r->stdout_text, std::string(200000, 'a'));
    }
}

TEST_F(ExecTest, InvalidUtf8AndACharacterCutAtTheLimitBecomeReplacementCharacters)
{
    auto r = run_bash_process(args("printf 'a\\377b'"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text,
        "a\xEF\xBF\xBD"
        "b");
    auto cut = run_bash_process(args("head -c 199999 /dev/zero | tr '\\0' a; printf '\\303\\251'"));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->stdout_text.starts_with(std::string(199999, 'a') + "\xEF\xBF\xBD\n\n[output tronqué : 200001"));
}

TEST_F(ExecTest, TimeoutZeroKillsAtTheFirstCheck)
{
    auto a = args("sleep 5; touch late");
    a.timeout_ms = 0;
    auto r = run_bash_process(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "timeout après 0 ms");
}

TEST_F(ExecTest, ADescendantHoldingTheOutputOpenEndsAtTheDeadlineAndIsKilled)
{
    // A duration no other test or run of the suite uses, so the check sees only this descendant.
    auto const sleeper = "sleep 317." + std::to_string(::getpid());
    auto a = args(sleeper + " & echo started");
    a.timeout_ms = 1000;
    auto r = run_bash_process(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "timeout après 1000 ms");
    auto const probe = "pgrep -f '^" + sleeper + "$' >/dev/null";
    EXPECT_TRUE(eventually([&] { return std::system(probe.c_str()) != 0; }));
}

TEST_F(ExecTest, JobRoadCompletionCarriesTheIdAndLeavesTheList)
{
    auto r = run_bash_process(args("echo hi; exit 4", "bg-done"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->bg_id, "bg-done");
    EXPECT_EQ(r->exit_code, 4);
    EXPECT_EQ(r->stdout_text, "hi\n");
    EXPECT_EQ(r->cwd, m_project.string());
    EXPECT_FALSE(listed("bg-done"));
}

TEST_F(ExecTest, PromotionAnswersAtOnceAndTheJobRunsOn)
{
    std::optional<zv::Result<BashResult>> answer;
    std::thread runner([&] { answer = run_bash_process(args("echo early; sleep 2; echo late", "bg-promote")); });
    ASSERT_TRUE(eventually([] {
        auto s = bash_bg_status(BgIdArgs { "bg-promote" });
        return s && s->stdout_text == "early\n";
    }));
    ASSERT_TRUE(bash_bg_promote(BgIdArgs { "bg-promote" }));
    runner.join();
    ASSERT_TRUE(answer && *answer);
    auto const& r = **answer;
    EXPECT_TRUE(r.promoted_to_bg);
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.bg_id, "bg-promote");
    EXPECT_FALSE(r.cwd);
    EXPECT_EQ(r.stdout_text, "early\n");
    EXPECT_TRUE(listed("bg-promote"));
    EXPECT_TRUE(eventually([] { return bash_bg_status(BgIdArgs { "bg-promote" })->status == BgJobStatus::done; }));
    auto done = bash_bg_status(BgIdArgs { "bg-promote" });
    EXPECT_EQ(done->stdout_text, "early\nlate\n");
    EXPECT_TRUE(done->promoted_mid_exec);
}

TEST_F(ExecTest, TimeoutOnTheJobRoadPromotesOrKills)
{
    auto promote = args("sleep 3", "bg-timeout-promote");
    promote.timeout_ms = 200;
    promote.promote_on_timeout = true;
    auto promoted = run_bash_process(promote);
    ASSERT_TRUE(promoted);
    EXPECT_TRUE(promoted->promoted_to_bg);
    EXPECT_TRUE(listed("bg-timeout-promote"));

    auto kill = args("sleep 30", "bg-timeout-kill");
    kill.timeout_ms = 200;
    auto killed = run_bash_process(kill);
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().message, "timeout après 200 ms");
    EXPECT_FALSE(listed("bg-timeout-kill"));
    EXPECT_TRUE(eventually([] { return !events().page_for("bg-timeout-kill").empty(); }));
    EXPECT_EQ(events().page_for("bg-timeout-kill")[0]["status"], "killed");
}

TEST_F(ExecTest, KillWhileTheCallWaitsAnswersThroughCompletion)
{
    std::optional<zv::Result<BashResult>> answer;
    std::thread runner([&] { answer = run_bash_process(args("echo before; sleep 30", "bg-kill-wait")); });
    ASSERT_TRUE(eventually([] {
        auto s = bash_bg_status(BgIdArgs { "bg-kill-wait" });
        return s && s->stdout_text == "before\n";
    }));
    ASSERT_TRUE(bash_bg_kill(BgIdArgs { "bg-kill-wait" }));
    runner.join();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->exit_code, 128 + 9);
    EXPECT_EQ((*answer)->stdout_text, "before\n");
    EXPECT_FALSE((*answer)->promoted_to_bg);
    EXPECT_FALSE(listed("bg-kill-wait"));
}

TEST_F(ExecTest, TwoSimultaneousDirectRunsGetDifferentLabels)
{
    std::optional<zv::Result<BashResult>> a, b;
    std::thread ta([&] { a = run_bash_process(args("true")); });
    std::thread tb([&] { b = run_bash_process(args("true")); });
    ta.join();
    tb.join();
    ASSERT_TRUE(*a && *b && (*a)->cpu_sample && (*b)->cpu_sample);
    EXPECT_NE((*a)->cpu_sample->execution_id, (*b)->cpu_sample->execution_id);
}

TEST_F(ExecTest, LabelsShareTheCaptureCounter)
{
    // Each direct run takes two capture numbers, then its label.
    auto first = run_bash_process(args("true"));
    auto second = run_bash_process(args("true"));
    ASSERT_TRUE(first && second && first->cpu_sample && second->cpu_sample);
    auto number = [](std::string const& label) { return std::stoull(label.substr(std::string("bash-").size())); };
    EXPECT_GE(number(first->cpu_sample->execution_id), 2u);
    EXPECT_EQ(number(second->cpu_sample->execution_id), number(first->cpu_sample->execution_id) + 3);
}

TEST(ExecRecordsTest, AResultWithoutOptionalPartsHasSevenKeys)
{
    BashResult r;
    r.stdout_text = "a";
    EXPECT_EQ(zv::json::to_text(r),
        R"({"stdout":"a","stderr":"","exit_code":0,"interrupted":false,"sandbox_used":false,"sandbox_blocked":null,"promoted_to_bg":false})");
    r.promoted_to_bg = true;
    r.bg_id = "bg-1";
    r.sandbox_blocked = SandboxBlock { SandboxBlockKind::filesystem_write, "d", "x" };
    EXPECT_EQ(zv::json::to_text(r),
        R"({"stdout":"a","stderr":"","exit_code":0,"interrupted":false,"sandbox_used":false,"sandbox_blocked":{"kind":"filesystem_write","description":"d","detail":"x"},"promoted_to_bg":true,"bg_id":"bg-1"})");
}

TEST(ExecRecordsTest, ArgumentRecordsReadTheirDefaultsAndRefuseNull)
{
    auto two = zv::json::from_text<BashArgs>(R"(["ls","/p"])");
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_TRUE(two->sandbox_network_classifier);
    EXPECT_FALSE(two->timeout_ms);
    auto null_classifier
        = zv::json::from_text<BashArgs>(R"({"command":"ls","project_path":"/p","sandbox_network_classifier":null})");
    ASSERT_FALSE(null_classifier);
    EXPECT_NE(null_classifier.error().message.find("invalid type: null, expected a boolean"), std::string::npos);
    auto missing_id = zv::json::from_text<BgStartArgs>(R"({"command":"ls","project_path":"/p"})");
    ASSERT_FALSE(missing_id);
    EXPECT_NE(missing_id.error().message.find("missing field `id`"), std::string::npos);
    auto bad_id = zv::json::from_text<BgIdArgs>(R"({"id":7})");
    ASSERT_FALSE(bad_id);
    EXPECT_NE(bad_id.error().message.find("invalid type: integer `7`, expected a string"), std::string::npos);
}

} // namespace
