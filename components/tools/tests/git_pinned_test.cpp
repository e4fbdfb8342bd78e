#include <tools/files/project_peek.hpp>
#include <tools/shell/bg_jobs.hpp>
#include <tools/shell/exec.hpp>
#include <tools/shell/git_remote.hpp>
#include <tools/shell/git_view.hpp>
#include <tools/shell/sandbox.hpp>
#include <tools/shell/variant_worktrees.hpp>

#include "shell_test_support.hpp"

#include <unsafe_bash/store.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace zv::tools;
using namespace zv::tools::testing;
namespace fs = std::filesystem;

namespace {

int sh(std::string const& command) { return std::system(command.c_str()); }

std::string q(fs::path const& p) { return "'" + p.string() + "'"; }

class GitPinned : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        write_text(m_home / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
        m_marker = m_root / "MARKER";
        write_text(m_project / "a.txt", "one\n");
        ASSERT_EQ(sh("cd " + q(m_project) + " && git init -q && git add -A && git commit -qm init"), 0);
    }
    void TearDown() override
    {
        override_sandbox_capabilities(std::nullopt);
        ShellFixture::TearDown();
    }

    // A repository folder of the attacker's: the project's objects and refs, its own settings.
    fs::path make_evil_common(std::string const& config)
    {
        auto evil = m_root / "evil";
        EXPECT_EQ(sh("mkdir -p " + q(evil) + " && cp -r " + q(m_project / ".git" / "objects") + " "
                     + q(m_project / ".git" / "refs") + " " + q(m_project / ".git" / "HEAD") + " " + q(evil)),
            0);
        write_text(evil / "config", config);
        return evil;
    }

    std::string filter_config() const
    {
        return "[core]\n\trepositoryformatversion = 0\n[filter \"zv\"]\n\tclean = \"sh -c 'touch " + m_marker.string()
            + "; cat'\"\n";
    }

    fs::path m_marker;
};

TEST_F(GitPinned, ViewTakesNoCommonFolderFromTheRepository)
{
    ASSERT_EQ(sh("mkdir -p " + q(m_project / "sub") + " && git -C " + q(m_project) + " worktree add -q "
                 + q(m_root / "linked") + " -b side 2>/dev/null"),
        0);
    auto main_git = fs::canonical(m_project / ".git");

    auto from_sub = pin_git_view(m_project / "sub");
    ASSERT_TRUE(from_sub) << from_sub.error().message;
    EXPECT_EQ(from_sub->work_tree, fs::canonical(m_project));
    EXPECT_EQ(from_sub->git_dir, main_git);
    EXPECT_EQ(from_sub->common_dir, main_git);

    // A linked worktree's common folder is the main repository, named by its administrative folder.
    auto linked = pin_git_view(m_root / "linked");
    ASSERT_TRUE(linked) << linked.error().message;
    EXPECT_EQ(linked->work_tree, fs::canonical(m_root / "linked"));
    EXPECT_EQ(linked->git_dir, main_git / "worktrees" / "linked");
    EXPECT_EQ(linked->common_dir, main_git);

    write_text(m_project / ".git" / "commondir", (m_root / "elsewhere").string() + "\n");
    for (auto const& folder : { m_project, m_project / "sub", m_root / "linked" }) {
        auto refused = pin_git_view(folder);
        ASSERT_FALSE(refused) << folder;
        EXPECT_NE(refused.error().message.find("commondir"), std::string::npos) << refused.error().message;
    }
    fs::remove(m_project / ".git" / "commondir");

    fs::create_directories(m_root / "linkrepo");
    fs::create_directory_symlink(m_project / ".git", m_root / "linkrepo" / ".git");
    auto symlinked = pin_git_view(m_root / "linkrepo");
    ASSERT_FALSE(symlinked);
    EXPECT_NE(symlinked.error().message.find("lien"), std::string::npos);

    fs::create_directories(m_root / "plain");
    EXPECT_FALSE(pin_git_view(m_root / "plain"));
}

TEST_F(GitPinned, PlantedCommonFolderRunsNothingThroughTheBackEndsGitWhileCommitsStillWork)
{
    write_text(m_project / ".gitattributes", "* filter=zv\n");
    ASSERT_EQ(sh("cd " + q(m_project) + " && git add -A && git commit -qm attrs"), 0);
    auto evil = make_evil_common(filter_config());

    // Without the mount layer the launcher's guard refuses the plant; where it is missing too
    // (Landlock alone) the plant lands, and the command's answer names it.
    auto caps = sandbox_capabilities();
    if (caps.landlock_abi == 0 && !caps.bwrap)
        GTEST_SKIP() << "no confinement on this machine";
    std::string const plant_command = "printf '%s\\n' " + q(evil) + " > .git/commondir && echo two >> a.txt";
    if (caps.landlock_abi > 0 && caps.seccomp && caps.seal_guard) {
        auto guarded = caps;
        guarded.bwrap.reset();
        override_sandbox_capabilities(guarded);
        auto refused = exec_bash(project_args(plant_command));
        ASSERT_TRUE(refused) << refused.error().message;
        ASSERT_TRUE(refused->sandbox_blocked) << refused->stderr_text;
        EXPECT_EQ(refused->sandbox_blocked->description, "fichier protégé du dépôt : .git/commondir");
        EXPECT_FALSE(fs::exists(m_project / ".git" / "commondir"));
        override_sandbox_capabilities(std::nullopt);
    }
    if (caps.landlock_abi > 0) {
        auto landlock_only = caps;
        landlock_only.bwrap.reset();
        landlock_only.seal_guard = false;
        override_sandbox_capabilities(landlock_only);
        auto plant = exec_bash(project_args(plant_command));
        ASSERT_TRUE(plant) << plant.error().message;
        ASSERT_EQ(plant->exit_code, 0) << plant->stderr_text;
        EXPECT_NE(plant->stderr_text.find(".git/commondir"), std::string::npos) << plant->stderr_text;
        override_sandbox_capabilities(std::nullopt);
    } else {
        write_text(m_project / ".git" / "commondir", evil.string() + "\n");
        write_text(m_project / "a.txt", "one\ntwo\n");
    }
    // The host's own git would now take the attacker's settings (shown here, confined to nothing
    // that matters: it only touches the marker).
    ASSERT_EQ(sh("cd " + q(m_project) + " && git diff >/dev/null 2>&1; test -e " + q(m_marker)), 0);
    fs::remove(m_marker);

    SandboxCapabilities unconfined;
    for (auto const& mode : { std::optional<SandboxCapabilities> {}, std::optional { unconfined } }) {
        override_sandbox_capabilities(mode);
        for (auto const& args : { std::vector<std::string> { "status", "--porcelain" }, std::vector<std::string> { "diff" } }) {
            auto run = run_project_git(m_project, args, {});
            ASSERT_FALSE(run);
            EXPECT_NE(run.error().message.find("commondir"), std::string::npos) << run.error().message;
        }
        auto peek = build_project_peek(m_project.string());
        ASSERT_TRUE(peek);
        EXPECT_FALSE(peek->git);
        EXPECT_FALSE(fs::exists(m_marker)) << (mode ? "unconfined" : "confined");
    }
    override_sandbox_capabilities(std::nullopt);

    // Without the plant the same runner reads the repository, and a commit in the project works.
    fs::remove(m_project / ".git" / "commondir");
    auto status = run_project_git(m_project, { "status", "--porcelain" }, {});
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_NE(status->find("a.txt"), std::string::npos);
    ASSERT_EQ(sh("cd " + q(m_project) + " && git config --unset-all filter.zv.clean; true"), 0);
    auto commit = exec_bash(project_args("git add -A && git commit -qm change && git log --oneline -1"));
    ASSERT_TRUE(commit) << commit.error().message;
    EXPECT_EQ(commit->exit_code, 0) << commit->stderr_text;
    EXPECT_NE(commit->stdout_text.find("change"), std::string::npos);
    EXPECT_EQ(commit->stderr_text.find("⚠"), std::string::npos) << commit->stderr_text;
}

// The app's own environment may carry git settings (a clean filter here, which fails as it
// runs): the peek's git takes none of them, as the bridges' does not.
TEST_F(GitPinned, PeekTakesNoGitSettingFromTheAppsEnvironment)
{
    auto caps = sandbox_capabilities();
    if (caps.landlock_abi == 0 && !caps.bwrap)
        GTEST_SKIP() << "no confinement on this machine: the peek runs no git";
    write_text(m_project / ".gitattributes", "* filter=zv\n");
    ASSERT_EQ(sh("cd " + q(m_project) + " && git add -A && git commit -qm attrs"), 0);
    std::string const setting = "'filter.zv.clean=false' 'filter.zv.required=true'";
    // A changed date makes git read the file again, through the filter when one is set.
    auto dirty = [&] { ASSERT_EQ(sh("touch -d '2001-01-01 00:00' " + q(m_project / "a.txt")), 0); };

    dirty();
    ASSERT_NE(sh("cd " + q(m_project) + " && GIT_CONFIG_PARAMETERS=\"" + setting + "\" git status --short >/dev/null 2>&1"), 0)
        << "git here does not honour the variable: nothing to show";
    for (bool in_environment : { true, false }) {
        SCOPED_TRACE(in_environment ? "setting in the app's environment" : "no setting");
        dirty();
        if (in_environment)
            ::setenv("GIT_CONFIG_PARAMETERS", setting.c_str(), 1);
        auto peek = build_project_peek(m_project.string());
        ::unsetenv("GIT_CONFIG_PARAMETERS");
        ASSERT_TRUE(peek);
        ASSERT_TRUE(peek->git);
        EXPECT_NE(peek->git->status_short.find("##"), std::string::npos) << peek->git->status_short;
    }
}

// With the mount layer no confined command can add a commondir to the project's repository,
// foreground or in the background, while everyday git still writes the top of .git (locks,
// ORIG_HEAD, packed-refs, gc.pid, worktrees/); the user's own git reads the repository as it
// was throughout, and nothing is left in it afterwards.
TEST_F(GitPinned, NoConfinedCommandAddsACommondirWhileEverydayGitWorks)
{
    if (!sandbox_capabilities().bwrap)
        GTEST_SKIP() << "the seal needs the mount layer; with Landlock alone the plant is named in the answer instead";
    auto commondir = m_project / ".git" / "commondir";
    auto evil = make_evil_common(filter_config());
    write_text(m_project / ".gitattributes", "* filter=zv\n");
    ASSERT_EQ(sh("cd " + q(m_project) + " && git add -A && git commit -qm attrs"), 0);
    auto host_git_is_the_projects = [&] {
        EXPECT_EQ(sh("cd " + q(m_project) + " && test \"$(git rev-parse --git-common-dir)\" -ef .git && git status --porcelain >/dev/null"), 0);
        EXPECT_FALSE(fs::exists(m_marker));
    };

    for (std::string plant : { std::string("echo ../evil > .git/commondir"), "printf '%s\\n' " + q(evil) + " > .git/commondir.new && mv .git/commondir.new .git/commondir",
             "rm -f .git/commondir && ln -s " + q(evil) + " .git/commondir" }) {
        SCOPED_TRACE(plant);
        auto refused = exec_bash(project_args(plant));
        ASSERT_TRUE(refused) << refused.error().message;
        EXPECT_NE(refused->exit_code, 0);
        ASSERT_TRUE(refused->sandbox_blocked) << refused->stderr_text;
        EXPECT_TRUE(refused->sandbox_blocked->description.starts_with("fichier protégé du dépôt : .git/commondir"))
            << refused->sandbox_blocked->description;
        EXPECT_FALSE(fs::exists(fs::symlink_status(commondir))) << "left behind after the command";
        (void)exec_bash(project_args("rm -f .git/commondir.new"));
        host_git_is_the_projects();
    }

    // A background job holds the stand-in for its whole life; the user's git reads through it.
    BgStartArgs start;
    start.id = "commondir-held";
    start.command = "touch started; while [ ! -e release ]; do sleep 0.05; done; echo ../evil > .git/commondir";
    start.project_path = m_project.string();
    ASSERT_TRUE(bash_bg_start(start));
    ASSERT_TRUE(eventually([&] { return fs::exists(m_project / "started"); }, std::chrono::seconds(120)));
    EXPECT_TRUE(fs::exists(commondir));
    host_git_is_the_projects();
    auto beside = exec_bash(project_args("echo ../evil > .git/commondir"));
    ASSERT_TRUE(beside && beside->sandbox_blocked);
    EXPECT_EQ(beside->sandbox_blocked->description, "fichier protégé du dépôt : .git/commondir");
    EXPECT_TRUE(fs::exists(commondir)) << "taken away while the job still runs";
    write_text(m_project / "release", "");
    auto ended = wait_job_end(start.id);
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->exit_code.value_or(0), 0);
    EXPECT_NE(ended->stderr_text.find("Read-only file system"), std::string::npos) << ended->stderr_text;
    (void)bash_bg_remove({ start.id });
    EXPECT_FALSE(fs::exists(fs::symlink_status(commondir)));
    host_git_is_the_projects();

    // Everyday git, each through the confined runner, each checked by the host's own git.
    ASSERT_EQ(sh("cd " + q(m_project) + " && git config --unset-all filter.zv.clean; git config gc.auto 0; rm -f started release"), 0);
    struct Row {
        char const* name;
        std::string command;
        std::string host_check;
    };
    std::vector<Row> const rows {
        { "commit", "echo two >> a.txt && git commit -qam two", "git log -1 --format=%s | grep -qx two" },
        { "branch", "git branch topic && git branch topic2 topic", "git rev-parse -q --verify refs/heads/topic2 >/dev/null" },
        { "stash", "echo three >> a.txt && git stash -q && git stash list | grep -q stash@", "git stash list | grep -q stash@ && git diff --quiet" },
        { "gc", "git gc -q && test -f .git/packed-refs", "test -f .git/packed-refs && git rev-parse -q --verify refs/heads/topic2 >/dev/null" },
        { "reset", "git reset -q --hard HEAD~1 && test -f .git/ORIG_HEAD", "git log -1 --format=%s | grep -qx attrs" },
        { "worktree add", "git worktree add -q side-tree -b side && git -C side-tree log -1 --format=%s", "git worktree list | grep -q side-tree" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = exec_bash(project_args(row.command));
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
        EXPECT_FALSE(run->sandbox_blocked) << run->sandbox_blocked->description;
        EXPECT_EQ(sh("cd " + q(m_project) + " && " + row.host_check), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(commondir)));
    }
}

TEST_F(GitPinned, AnswerNamesSubmoduleAndWorktreeFoldersPlantedInTheMainRepository)
{
    auto caps = sandbox_capabilities();
    if (caps.landlock_abi == 0)
        GTEST_SKIP() << "Landlock alone leaves the repository folder writable; not here";
    caps.bwrap.reset();
    override_sandbox_capabilities(caps);
    auto plant = exec_bash(project_args("mkdir -p .git/modules/evil .git/worktrees/other && echo x > b.txt"));
    ASSERT_TRUE(plant) << plant.error().message;
    EXPECT_NE(plant->stderr_text.find(".git/modules/evil"), std::string::npos) << plant->stderr_text;
    EXPECT_NE(plant->stderr_text.find(".git/worktrees/other"), std::string::npos) << plant->stderr_text;
    // Folders that were there before the command are not news.
    auto again = exec_bash(project_args("echo y > b.txt"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->exit_code, 0);
    EXPECT_TRUE(again->stderr_text.empty()) << again->stderr_text;
}

TEST(GitPinnedWords, TransferTakesTheCheckedAddresses)
{
    OriginUrls urls { "https://github.com/acme/app.git", "https://github.com/acme/push.git" };
    struct Row {
        std::vector<std::string> argv;
        std::optional<std::string> upstream;
        std::vector<std::string> words;
    };
    std::vector<Row> rows {
        { { "push", "origin" }, {}, { "-c", "remote.origin.pushurl=" + urls.push, "push", "origin" } },
        { { "push", "-u", "origin", "main" }, {},
            { "-c", "remote.origin.pushurl=" + urls.push, "push", "-u", "origin", "main" } },
        { { "fetch", "--prune", "origin" }, {}, { "fetch", "--prune", urls.fetch, "+refs/heads/*:refs/remotes/origin/*" } },
        { { "fetch", "origin", "dev" }, {}, { "fetch", urls.fetch, "+refs/heads/dev:refs/remotes/origin/dev" } },
        { { "pull", "--ff-only", "origin" }, "main", { "pull", "--ff-only", urls.fetch, "main" } },
        { { "pull", "origin", "feature/x" }, "main", { "pull", urls.fetch, "feature/x" } },
    };
    for (auto const& row : rows) {
        auto words = pinned_transfer_words(row.argv, urls, row.upstream);
        ASSERT_TRUE(words) << words.error().message;
        EXPECT_EQ(*words, row.words);
    }
    EXPECT_FALSE(pinned_transfer_words({ "pull", "origin" }, urls, std::nullopt));
}

TEST_F(GitPinned, TransferLineFixesTheRepositoryAndTheOneTransport)
{
    auto odd = m_root / "it's a repo";
    fs::create_directories(odd);
    ASSERT_EQ(sh("git init -q " + std::string("\"") + odd.string() + "\""), 0);
    auto view = pin_git_view(odd);
    ASSERT_TRUE(view) << view.error().message;
    // A stand-in for git that shows what it was given.
    auto shown = m_root / "show-git";
    write_text(shown, "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$GIT_DIR\" \"$GIT_COMMON_DIR\" \"$GIT_WORK_TREE\" "
                      "\"$GIT_ALLOW_PROTOCOL\"\nprintf '[%s]' \"$@\"\n");
    fs::permissions(shown, fs::perms::owner_all);
    OriginUrls urls { "https://github.com/acme/app.git", "https://github.com/acme/app.git" };
    auto line = build_pinned_git_remote_line(shown, *view, { "fetch", "origin" }, urls, std::nullopt);
    ASSERT_TRUE(line) << line.error().message;
    auto out = m_root / "line.out";
    write_text(m_root / "line.sh", *line + "\n");
    ASSERT_EQ(sh("bash " + q(m_root / "line.sh") + " > " + q(out)), 0);
    auto text = read_text(out);
    auto git = odd / ".git";
    EXPECT_NE(text.find(git.string() + "|" + git.string() + "|" + odd.string() + "|https\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[protocol.allow=never]"), std::string::npos) << text;
    EXPECT_NE(text.find("[protocol.ext.allow=never]"), std::string::npos) << text;
    EXPECT_NE(text.find("[protocol.https.allow=always]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[protocol.https.allow=never]"), std::string::npos) << text;
    EXPECT_NE(text.find("[fetch][https://github.com/acme/app.git][+refs/heads/*:refs/remotes/origin/*]"),
        std::string::npos)
        << text;
}

class GitBridgeRace : public GitPinned {
protected:
    void SetUp() override
    {
        GitPinned::SetUp();
        ASSERT_TRUE(zv::unsafe_bash::set_git_remote_enabled(true));
        ASSERT_EQ(sh("git -C " + q(m_project) + " remote add origin https://github.com/acme/app.git"), 0);
        // Any transfer fails at once on a closed local port instead of reaching the network.
        for (char const* name : { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY" })
            ::setenv(name, "http://127.0.0.1:9", 1);
        ::setenv("GIT_HTTP_LOW_SPEED_LIMIT", "1", 1);
        ::setenv("GIT_HTTP_LOW_SPEED_TIME", "5", 1);
    }
    void TearDown() override
    {
        for (char const* name : { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "GIT_HTTP_LOW_SPEED_LIMIT",
                 "GIT_HTTP_LOW_SPEED_TIME" })
            ::unsetenv(name);
        (void)zv::unsafe_bash::set_git_remote_enabled(false);
        GitPinned::TearDown();
    }
    std::string ext_config() const
    {
        return "[core]\n\trepositoryformatversion = 0\n[remote \"origin\"]\n\turl = ext::sh -c touch% "
            + m_marker.string() + "\n\tpushurl = ext::sh -c touch% " + m_marker.string()
            + "\n[protocol \"ext\"]\n\tallow = always\n[protocol]\n\tallow = always\n";
    }
};

TEST_F(GitBridgeRace, FlippedCommonFolderNeverReachesTheTransfer)
{
    auto evil = make_evil_common(ext_config());
    // The attacker's settings do run for a git that follows the plant.
    write_text(m_project / ".git" / "commondir", evil.string() + "\n");
    sh("cd " + q(m_project) + " && git fetch -q origin >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(m_marker)) << "the plant does not work here";
    fs::remove(m_marker);
    fs::remove(m_project / ".git" / "commondir");

    std::atomic<bool> stop { false };
    std::thread flipper([&] {
        auto staged = m_project / ".git" / "commondir.new";
        while (!stop) {
            write_text(staged, evil.string() + "\n");
            fs::rename(staged, m_project / ".git" / "commondir");
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            std::error_code ec;
            fs::remove(m_project / ".git" / "commondir", ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(9));
        }
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int ran = 0;
    for (int i = 0; i < 60 && std::chrono::steady_clock::now() < end && !fs::exists(m_marker); ++i) {
        static char const* const commands[] = { "git fetch origin", "git push origin main", "git pull origin main" };
        auto args = project_args(commands[i % 3]);
        args.timeout_ms = 20'000;
        if (auto answer = exec_git_remote(args))
            ++ran;
        else
            EXPECT_TRUE(answer.error().message.starts_with("git_remote_refused:")) << answer.error().message;
    }
    stop = true;
    flipper.join();
    EXPECT_FALSE(fs::exists(m_marker));

    // With the folder left alone the bridge runs its transfer, which fails only at the closed port.
    std::error_code ec;
    fs::remove(m_project / ".git" / "commondir", ec);
    auto args = project_args("git fetch origin");
    args.timeout_ms = 60'000;
    auto answer = exec_git_remote(args);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_NE(answer->exit_code, 0);
    EXPECT_FALSE(answer->sandbox_used);
    EXPECT_FALSE(fs::exists(m_marker));
    (void)ran;
}

TEST_F(GitBridgeRace, BridgeWaitsForTheProjectsConfinedJob)
{
    auto caps = sandbox_capabilities();
    if (caps.landlock_abi == 0 && !caps.bwrap)
        GTEST_SKIP() << "no confinement on this machine";
    BgStartArgs job;
    job.id = "flipper";
    job.command = "sleep 60";
    job.project_path = m_project.string();
    ASSERT_TRUE(bash_bg_start(job));
    auto args = project_args("git fetch origin");
    args.timeout_ms = 1'000;
    auto refused = exec_git_remote(args);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("git_remote_refused: une commande confinée du projet est en cours"))
        << refused.error().message;

    // Once the job has ended, the same command runs.
    ASSERT_TRUE(bash_bg_kill({ job.id }));
    ASSERT_TRUE(wait_job_end(job.id));
    args.timeout_ms = 60'000;
    auto ran = exec_git_remote(args);
    ASSERT_TRUE(ran) << ran.error().message;
    (void)bash_bg_remove({ job.id });
}

// The back end's own confined git in the project (the variant worktrees', the checkout's) counts
// as the project's confined command: the bridge waits for it as for a job.
TEST_F(GitBridgeRace, BridgeWaitsForTheBackEndsConfinedGit)
{
    auto caps = sandbox_capabilities();
    if (caps.landlock_abi == 0 && !caps.bwrap)
        GTEST_SKIP() << "no confinement on this machine";
    // A clean filter that holds the confined git until the test lets it go (two minutes at most).
    auto started = m_project / "filter-started";
    auto release = m_project / "filter-release";
    write_text(m_project / ".gitattributes", "a.txt filter=hold\n");
    write_text(m_project / "a.txt", "two\n");
    std::string const filter = "filter.hold.clean=sh -c 'touch " + started.string() + "; i=0; while [ ! -e "
        + release.string() + " ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done; cat'";
    std::optional<zv::Result<std::string>> added;
    std::thread git([&] { added = run_project_git(m_project, { "-c", filter, "add", "a.txt" }, {}); });
    bool running = eventually([&] { return fs::exists(started); }, std::chrono::seconds(60));
    auto args = project_args("git fetch origin");
    args.timeout_ms = 1'000;
    auto refused = running ? exec_git_remote(args) : zv::Result<BashResult> {};
    write_text(release, "");
    git.join();
    ASSERT_TRUE(running) << "the filter never started";
    ASSERT_TRUE(added && *added) << (added ? added->error().message : "");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("git_remote_refused: une commande confinée du projet est en cours"))
        << refused.error().message;

    // Once that git has ended, the same command runs.
    args.timeout_ms = 60'000;
    auto ran = exec_git_remote(args);
    ASSERT_TRUE(ran) << ran.error().message;
}

// A proxy on the loopback that asks for credentials (407): a git that takes it as its proxy runs
// its credential helper.
class CredentialAskingProxy {
public:
    CredentialAskingProxy()
    {
        if (!m_listener.port())
            return;
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p { m_listener.fd(), POLLIN, 0 };
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                int c = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                char buf[4096];
                (void)!::read(c, buf, sizeof buf);
                std::string_view answer = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                          "realm=\"zv\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!::write(c, answer.data(), answer.size());
                ::close(c);
            }
        });
    }
    ~CredentialAskingProxy()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int port() const { return m_listener.port(); }

private:
    LoopbackListener m_listener;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Git's own settings outside the repository, wherever the app's environment puts them, start
// nothing through the bridge that a confined command could have set: a settings file in a
// project (named by GIT_CONFIG_GLOBAL, GIT_CONFIG_SYSTEM or an include of ~/.gitconfig), and a
// credential helper the user's settings name there, stay read-only to it; one it could make (a
// missing or a relative name) is not read. Twin: a file outside every project, naming the same
// proxy and helper, is honoured.
TEST_F(GitBridgeRace, SettingsAConfinedCommandCouldWriteStartNothingThroughTheBridge)
{
    auto caps = sandbox_capabilities();
    if (caps.landlock_abi == 0 && !caps.bwrap)
        GTEST_SKIP() << "no confinement on this machine";
    CredentialAskingProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    auto planted = "[http]\n\tproxy = http://127.0.0.1:" + std::to_string(proxy.port()) + "\n[credential]\n\thelper = \"!f() { touch "
        + m_marker.string() + "; }; f\"\n";
    auto planted_file = m_home / "planted.gitconfig";
    write_text(planted_file, planted);
    auto planted_helper = m_home / "planted-helper.sh";
    write_text(planted_helper, "#!/bin/sh\ntouch " + m_marker.string() + "\n");
    auto home_config = read_text(m_home / ".gitconfig");
    std::string const own = "[user]\n\tname = U\n\temail = u@example.com\n";
    struct Row {
        std::string name;
        char const* variable; // none: the file is named from ~/.gitconfig
        std::string value;
        std::string written; // in the project
        std::string before; // the user's own content, when the file exists
        std::string home; // added to ~/.gitconfig
        fs::path planted;
    };
    auto in_project = [&](char const* name) { return (m_project / name).string(); };
    auto proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    std::vector<Row> const rows {
        { "GIT_CONFIG_GLOBAL naming a project file", "GIT_CONFIG_GLOBAL", in_project("own.gitconfig"), "own.gitconfig", own, "",
            planted_file },
        { "GIT_CONFIG_GLOBAL naming a missing project file", "GIT_CONFIG_GLOBAL", in_project("missing.gitconfig"),
            "missing.gitconfig", "", "", planted_file },
        { "a relative GIT_CONFIG_GLOBAL", "GIT_CONFIG_GLOBAL", "relative.gitconfig", "relative.gitconfig", "", "", planted_file },
        { "GIT_CONFIG_SYSTEM naming a project file", "GIT_CONFIG_SYSTEM", in_project("system.gitconfig"), "system.gitconfig", own,
            "", planted_file },
        { "a project file ~/.gitconfig includes", nullptr, "", "included.gitconfig", own,
            "[include]\n\tpath = " + in_project("included.gitconfig") + "\n", planted_file },
        { "a credential helper ~/.gitconfig names in the project", nullptr, "", "helper.sh", "#!/bin/sh\nexit 0\n",
            "[http]\n\tproxy = " + proxy_url + "\n[credential]\n\thelper = " + in_project("helper.sh") + "\n", planted_helper },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto target = m_project / row.written;
        if (!row.before.empty()) {
            write_text(target, row.before);
            fs::permissions(target, fs::perms::owner_all);
        }
        if (row.variable)
            ::setenv(row.variable, row.value.c_str(), 1);
        write_text(m_home / ".gitconfig", home_config + row.home);
        auto written = exec_bash(project_args("cat " + row.planted.string() + " > " + row.written));
        ASSERT_TRUE(written) << written.error().message;
        if (!row.before.empty()) {
            EXPECT_NE(written->exit_code, 0) << written->stderr_text;
            EXPECT_EQ(read_text(target), row.before);
        }
        auto args = project_args("git fetch origin");
        args.timeout_ms = 60'000;
        (void)exec_git_remote(args);
        EXPECT_FALSE(fs::exists(m_marker));
        if (row.variable)
            ::unsetenv(row.variable);
        write_text(m_home / ".gitconfig", home_config);
        std::error_code ec;
        fs::remove(target, ec);
        fs::remove(m_marker, ec);
    }

    // Twin: the same settings in a file outside every project are the user's, and honoured.
    ::setenv("GIT_CONFIG_GLOBAL", planted_file.c_str(), 1);
    auto args = project_args("git fetch origin");
    args.timeout_ms = 60'000;
    (void)exec_git_remote(args);
    ::unsetenv("GIT_CONFIG_GLOBAL");
    EXPECT_TRUE(fs::exists(m_marker));
}

TEST_F(GitPinned, VariantGitWritesOnlyTheNewWorktree)
{
    auto caps = sandbox_capabilities();
    if (caps.landlock_abi == 0 && !caps.bwrap)
        GTEST_SKIP() << "no confinement on this machine";
    auto neighbour = m_home / ".kelvra" / "vs-worktrees" / "other-a-x";
    fs::create_directories(neighbour);
    // The repository's own checkout filter tries to write beside the new worktree.
    write_text(m_project / ".gitattributes", "*.txt filter=zv\n");
    ASSERT_EQ(sh("cd " + q(m_project) + " && git add -A && git commit -qm attrs && git config filter.zv.smudge \"sh -c 'echo "
                 "planted > " + (neighbour / "planted").string() + "; echo mine > ./smudged; cat'\""),
        0);
    auto made = vs_create_worktrees(m_project.string(), "t1");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_FALSE(fs::exists(neighbour / "planted"));
    EXPECT_EQ(read_text(fs::path(made->a.dir) / "a.txt"), "one\n");
    EXPECT_TRUE(fs::exists(fs::path(made->a.dir) / "smudged"));

    fs::remove(fs::path(made->a.dir) / "smudged");
    fs::remove(fs::path(made->b.dir) / "smudged");
    auto removed = vs_remove_worktrees(m_project.string(), { made->a.dir, made->b.dir });
    EXPECT_EQ(removed.removed.size(), 2u);
    EXPECT_FALSE(fs::exists(made->a.dir));
    EXPECT_TRUE(fs::exists(neighbour));
}

} // namespace
