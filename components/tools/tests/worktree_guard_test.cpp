#include <tools/shell/bash_analysis.hpp>
#include <tools/shell/pcre2_regex.hpp>
#include <tools/shell/worktree_guard.hpp>

#include "files_temp_dirs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace zv;
using namespace zv::tools;
namespace fs = std::filesystem;

namespace {

void write(fs::path const& p, std::string const& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Sets a file's modification time `age` seconds (and `ns` nanoseconds) before now.
void age_file(fs::path const& p, int64_t age, int64_t ns = 0)
{
    struct timespec now { };
    ::clock_gettime(CLOCK_REALTIME, &now);
    int64_t total = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - age * 1'000'000'000 - ns;
    struct timespec times[2] = { { total / 1'000'000'000, total % 1'000'000'000 }, { total / 1'000'000'000, total % 1'000'000'000 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::string replace_all(std::string text, std::string const& from, std::string const& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// R is an isolated repository, H1 and H2 each lack one of its two marks, W is a plain folder.
class Guard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("KELVRA_HOME");
        ::unsetenv("KELVRA_GUARD_BYPASS_TTL_S");
        fs::create_directories(r() / ".claude" / "worktrees");
        write(r() / "scripts" / "uifx-init.sh", "#!/bin/sh\n");
        write(r() / "src" / "a.ts", "x");
        fs::create_directories(t() / "H1" / ".claude" / "worktrees");
        write(t() / "H2" / "scripts" / "uifx-init.sh", "");
        fs::create_directories(t() / "W");
    }
    void TearDown() override
    {
        ::unsetenv("KELVRA_HOME");
        ::unsetenv("KELVRA_GUARD_BYPASS_TTL_S");
    }
    fs::path t() const { return dirs.root(); }
    fs::path r() const { return dirs.root() / "R"; }
    std::string expand(std::string text) const
    {
        text = replace_all(text, "@R", r().string());
        for (auto name : { "W", "H1", "H2" })
            text = replace_all(text, std::string("@") + name, (t() / name).string());
        text = replace_all(text, "@H", dirs.home().string());
        return replace_all(text, "@", t().string());
    }
    GuardVerdict decide(std::string const& args)
    {
        auto read = json::from_text<GuardArgs>(expand(args));
        EXPECT_TRUE(read) << args;
        auto v = worktree_guard_decide(*read);
        EXPECT_TRUE(v) << args << ": " << (v ? "" : v.error().message);
        return v ? *v : GuardVerdict {};
    }
    std::string outcome(std::string const& args)
    {
        auto v = decide(args);
        return v.decision == GuardDecision::allow ? "allow" : v.decision == GuardDecision::deny ? "deny" : "bypass";
    }
    zv::tools::testing::TempDirs dirs;
};

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos)
            return out;
        start = nl + 1;
    }
}

} // namespace

TEST_F(Guard, FileToolsAreRefusedExactlyInAMainCheckout)
{
    fs::create_directories(dirs.home() / "r2" / ".claude" / "worktrees");
    write(dirs.home() / "r2" / "scripts" / "uifx-init.sh", "");
    struct Row {
        std::string args;
        std::string expected;
    };
    std::vector<Row> rows {
        { R"({"tool":"create_file","path":"@R/src/a.ts"})", "deny" },
        { R"({"tool":"edit_file","path":"@R/src/a.ts"})", "deny" },
        { R"({"tool":"edit_file","path":"@R"})", "deny" },
        { R"({"tool":"create_file","path":"@R/new/deeper/b.ts"})", "deny" },
        { R"({"tool":"create_file","path":"@R/.claude/worktrees/is-1234abcd-x/src/a.ts"})", "allow" },
        { R"({"tool":"create_file","path":"@R/src/../.claude/worktrees/is-9/a.ts"})", "allow" },
        { R"({"tool":"create_file","path":"@R/.claude/worktrees/../../R/src/a.ts"})", "deny" },
        { R"({"tool":"edit_file","path":"src/a.ts","cwd":"@R"})", "deny" },
        { R"({"tool":"edit_file","path":"src/a.ts"})", "allow" },
        { R"({"tool":"edit_file","path":"src/a.ts","cwd":""})", "allow" },
        { R"({"tool":"edit_file","path":"../R/src/a.ts","cwd":"@W"})", "deny" },
        { R"({"tool":"edit_file","path":"@R/src/../src/./a.ts"})", "deny" },
        { R"({"tool":"edit_file","path":"@H1/src/a.ts"})", "allow" },
        { R"({"tool":"edit_file","path":"@H2/src/a.ts"})", "allow" },
        { R"({"tool":"edit_file","path":"@W/a.ts"})", "allow" },
        { R"({"tool":"edit_file","path":"~/r2/x"})", "deny" },
        { R"({"tool":"edit_file","path":"~/r3/x"})", "allow" },
        { R"({"tool":"write_file","path":"@R/src/a.ts"})", "allow" },
        { R"({"tool":"create_zip","path":"@R/src/a.zip"})", "allow" },
        { R"({"tool":"Edit_file","path":"@R/src/a.ts"})", "allow" },
        { R"({"tool":"edit_file","path":""})", "allow" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(outcome(row.args), row.expected) << row.args;
    auto allow = decide(R"({"tool":"write_file","path":"@R/src/a.ts"})");
    EXPECT_FALSE(allow.reason);
}

TEST_F(Guard, TheRefusalNamesTheTargetTheRootAndTheNewestWorktree)
{
    auto v = decide(R"({"tool":"create_file","path":"@R/src/a.ts"})");
    ASSERT_EQ(v.decision, GuardDecision::deny);
    auto lines = lines_of(*v.reason);
    ASSERT_EQ(lines.size(), 20u) << *v.reason;
    EXPECT_EQ(lines[0], "🛑 [worktree_write_guard] create_file BLOQUÉ — écriture dans le checkout PRINCIPAL d'un repo à isolation worktree.");
    EXPECT_EQ(lines[1], "   demandé : " + r().string() + "/src/a.ts");
    EXPECT_EQ(lines[2], "   racine du checkout détectée : " + r().string());
    EXPECT_EQ(lines[12], "       cd " + r().string() + " && bash scripts/uifx-init.sh <id8> <sujet>");
    EXPECT_EQ(lines[13], "       puis écris sous " + r().string() + "/.claude/worktrees/<worktree>/…");
    EXPECT_EQ(lines[17], "🔓 Bypass conscient (autorisation expresse, TTL 900s, motif [A-Za-z0-9._/-]{3,}) :");
    EXPECT_EQ(lines.back(), "   puis refais le create_file.");

    // A folder wip and a file is-x are no worktrees; of is-a and is-b the later one counts.
    fs::create_directories(r() / ".claude" / "worktrees" / "wip");
    write(r() / ".claude" / "worktrees" / "is-x", "");
    fs::create_directories(r() / ".claude" / "worktrees" / "is-a");
    fs::create_directories(r() / ".claude" / "worktrees" / "is-b");
    age_file(r() / ".claude" / "worktrees" / "is-a", 100);
    age_file(r() / ".claude" / "worktrees" / "is-b", 50);
    age_file(r() / ".claude" / "worktrees" / "wip", 0);
    ::setenv("KELVRA_GUARD_BYPASS_TTL_S", "+60", 1);
    v = decide(R"({"tool":"edit_file","path":"@R/src/a.ts","conv_id":"conv-123"})");
    lines = lines_of(*v.reason);
    auto wt = r().string() + "/.claude/worktrees/is-b";
    EXPECT_EQ(lines[13], "       puis écris sous : " + wt + "/src/a.ts");
    EXPECT_EQ(lines[14], "       (worktree le plus récent détecté : " + wt + ")");
    EXPECT_EQ(lines[18], "🔓 Bypass conscient (autorisation expresse, TTL 60s, motif [A-Za-z0-9._/-]{3,}) :");
    EXPECT_EQ(lines[20], "   puis refais le edit_file.");
    EXPECT_EQ(lines.back(),
        "   mkdir -p ~/.kelvra/guard-bypass && printf 'ke_main_ok=<motif>\\nke_guard_session=conv-123\\n' > ~/.kelvra/guard-bypass/b.token");
    v = decide(R"({"tool":"edit_file","path":"@R","conv_id":"c é"})");
    EXPECT_EQ(lines_of(*v.reason)[13], "       puis écris sous : " + wt);
    EXPECT_EQ(lines_of(*v.reason).back(), "   puis refais le edit_file.");
}

TEST(GuardTtl, OnlyAnUnsignedDecimalSetsTheLifetime)
{
    std::vector<std::pair<std::optional<std::string>, uint64_t>> rows { { "+60", 60 }, { "0", 0 }, { "60", 60 },
        { "-5", 900 }, { "60s", 900 }, { " 60", 900 }, { "", 900 }, { "+", 900 }, { std::nullopt, 900 },
        { "18446744073709551615", 18446744073709551615u }, { "18446744073709551616", 900 } };
    for (auto const& [text, ttl] : rows)
        EXPECT_EQ(parse_bypass_ttl(text), ttl) << text.value_or("(unset)");
}

TEST_F(Guard, AFreshTokenOfThisConversationTurnsTheRefusalIntoABypass)
{
    auto folder = dirs.home() / ".kelvra" / "guard-bypass";
    auto token = [&](std::string const& name, std::string const& text, int64_t age, int64_t ns = 0) {
        write(folder / name, text);
        age_file(folder / name, age, ns);
    };
    auto motif = [&](std::optional<std::string> conv, uint64_t ttl = 900) {
        return find_bypass_motif(dirs.home() / ".kelvra", conv, ttl).value_or("-");
    };
    EXPECT_EQ(motif("conv-123"), "-"); // no folder
    token("b.token", "ke_main_ok=fix-login\nke_guard_session=conv-123\n", 600);
    EXPECT_EQ(motif("conv-123"), "fix-login");
    EXPECT_EQ(motif("conv-12"), "-");
    EXPECT_EQ(motif("conv-1234"), "-");
    EXPECT_EQ(motif(std::nullopt), "-");
    token("b.token", "ke_main_ok=fix-login\nke_guard_session=conv-123\n", 599, 900'000'000);
    EXPECT_EQ(motif("conv-123", 600), "fix-login");
    token("b.token", "ke_main_ok=fix-login\nke_guard_session=conv-123\n", 600, 500'000'000);
    EXPECT_EQ(motif("conv-123", 600), "-"); // a fraction of a second past TTL
    token("b.token", "ke_main_ok=fix-login\nke_guard_session=conv-123\n", 961);
    EXPECT_EQ(motif("conv-123"), "-");
    token("b.token", "ke_main_ok=fix-login\nke_guard_session=conv-123\n", 901, 0);
    EXPECT_EQ(motif("conv-123"), "-"); // TTL + 1 s
    token("b.token", "ke_main_ok=fix-login\nke_guard_session=conv-123\n", -3600);
    EXPECT_EQ(motif("conv-123", 0), "fix-login"); // a future time is fresh
    fs::remove(folder / "b.token");

    for (auto name : { "b.TOKEN", "notes.txt", ".token" })
        token(name, "ke_main_ok=nope1\nke_guard_session=conv-123\n", 0);
    token("c.token", "ke_main_ok=ab ke_guard_session=conv-123", 0);
    token("d.token", std::string("ke_main_ok=bad\xff ke_guard_session=conv-123"), 0);
    EXPECT_EQ(motif("conv-123"), "-");
    token("e.token", "ke_guard_session=conv-123 ke_main_ok=fix login", 100);
    EXPECT_EQ(motif("conv-123"), "fix");
    token("f.token", "x ke_main_ok=later ke_guard_session=conv-123", 10);
    EXPECT_EQ(motif("conv-123"), "later");
    token("ke-hotfix.token", "ke_main_ok=hotfix1", 5);
    EXPECT_EQ(motif("conv-123"), "hotfix1");
    EXPECT_EQ(motif("other"), "hotfix1");
    EXPECT_EQ(motif(std::nullopt), "hotfix1");

    // Through the guard: the bypass reason, and KELVRA_HOME moving the folder away.
    auto v = decide(R"({"tool":"edit_file","path":"@R/src/a.ts","conv_id":"conv-123"})");
    EXPECT_EQ(v.decision, GuardDecision::bypass);
    EXPECT_EQ(*v.reason, "🔓 [worktree_write_guard] Bypass actif : motif='hotfix1' — écriture dans le checkout principal "
                         "autorisée (autorisation expresse, TTL 900s).");
    ::setenv("KELVRA_HOME", (t() / "elsewhere").c_str(), 1);
    EXPECT_EQ(outcome(R"({"tool":"edit_file","path":"@R/src/a.ts","conv_id":"conv-123"})"), "deny");
    // Tokens are only read.
    EXPECT_TRUE(fs::exists(folder / "ke-hotfix.token"));
}

TEST_F(Guard, NoToolMayWriteIntoTheBypassFolder)
{
    auto folder = dirs.home() / ".kelvra" / "guard-bypass";
    write(folder / "ke-hotfix.token", "ke_main_ok=hotfix1");
    fs::create_directories(t() / "W" / "link");
    fs::remove(t() / "W" / "link");
    fs::create_directory_symlink(folder, t() / "W" / "link");
    auto refusal = "🛑 [worktree_write_guard] edit_file BLOQUÉ — écriture dans le dossier des jetons de bypass ("
        + folder.string() + ") : seul l'utilisateur pose un jeton, depuis son propre terminal.";
    for (auto args : { R"({"tool":"edit_file","path":"~/.kelvra/guard-bypass/b.token"})",
             R"({"tool":"edit_file","path":"b.token","cwd":"@H/.kelvra/guard-bypass"})",
             R"({"tool":"edit_file","path":"@W/link/b.token"})" }) {
        auto v = decide(args);
        EXPECT_EQ(v.decision, GuardDecision::deny) << args;
        EXPECT_EQ(v.reason.value_or(""), refusal) << args;
    }
    EXPECT_EQ(outcome(R"({"tool":"edit_file","path":"~/.kelvra/guard-bypass.md"})"), "allow");
    ::setenv("KELVRA_HOME", (t() / "kh").c_str(), 1);
    EXPECT_EQ(outcome(R"({"tool":"create_file","path":"@/kh/guard-bypass/b.token"})"), "deny");
}

namespace {

// The refusal's target line and heuristic line, or "allow".
std::string analysed(Guard& g, std::string const& command, std::optional<std::string> cwd, zv::tools::testing::TempDirs const& dirs)
{
    auto hit = analyse_bash_command(command, cwd, dirs.home(), 900, dirs.home() / ".kelvra" / "guard-bypass");
    if (!hit)
        return "ERR " + hit.error().message;
    if (!*hit)
        return "allow";
    if (!(*hit)->bypassable)
        return "token folder";
    auto lines = lines_of((*hit)->text);
    (void)g;
    return lines[1].substr(std::string("   commande visant : ").size()) + " | " + lines[4].substr(std::string("   heuristique Bash déclenchée : ").size());
}

} // namespace

class Analysis : public Guard {
protected:
    std::string run(std::string const& command, std::optional<std::string> cwd = std::string("@W"))
    {
        return analysed(*this, expand(command), cwd ? std::optional(expand(*cwd)) : std::nullopt, dirs);
    }
};

TEST_F(Analysis, EachCheckFiresOnItsOwnShapeOfWrite)
{
    fs::create_directories(r() / ".claude" / "worktrees" / "is-1");
    struct Row {
        std::string command;
        std::optional<std::string> cwd;
        std::string expected;
    };
    std::vector<Row> rows {
        { "", "@W", "allow" },
        { "echo hi > @R/notes.txt", "@W", "@R/notes.txt | redirection `>`/`>>` vers @R/notes.txt (checkout principal)" },
        { "echo hi >> '@R/my notes.txt'", "@W", "@R/my notes.txt | redirection `>`/`>>` vers @R/my notes.txt (checkout principal)" },
        { "echo 'a > @R/x'", "@W", "allow" },
        { "echo hi > notes.txt", "@R", "allow" },
        { "cat <<'EOF' > @R/f.txt\nbody\nEOF", "@W", "@R/f.txt | redirection `>`/`>>` vers @R/f.txt (checkout principal)" },
        { "sed -i 's/a/b/' @R/f.txt", "@W", "@R/f.txt | `sed -i` / `perl -i` (édition in-place) sur un chemin du checkout principal" },
        { "rm -rf /tmp/x && cat @R/README.md", "@W", "@R/README.md | commande destructive `rm` + chemin du checkout principal" },
        { "cat @R/a && rmdir /tmp/x", "@W", "@R/a | commande destructive `rmdir` + chemin du checkout principal" },
        { "git commit -m 'rm @R/x'", "@W", "allow" },
        { "echo \"rm\" @R/x", "@W", "allow" },
        { "git checkout -- .", "@R", "@R | verbe git mutant `checkout` ciblant le checkout principal" },
        { "git status", "@R", "allow" },
        { "cd @R/.claude/worktrees/is-1 && git reset --hard", "@R", "allow" },
        { "cd @R/.claude/worktrees/is-2 && git reset --hard", "@R", "@R | verbe git mutant `reset` ciblant le checkout principal" },
        { "cd @R && git stash", "@W", "@R | verbe git mutant `stash` ciblant le checkout principal" },
        { "git -C '@R' stash", "@W", "@R | verbe git mutant `stash` ciblant le checkout principal" },
        { "git -C '@R' stash", std::nullopt, "@R | verbe git mutant `stash` ciblant le checkout principal" },
        { "git pull", std::nullopt, "allow" },
        { "cp @R/a.txt /tmp/", "@W", "allow" },
        { "cp a.txt @R/dst/", "@W", "@R/dst | `cp` avec destination dans le checkout principal" },
        { "cp a.txt @R/dst/ && echo done > /dev/null", "@W", "allow" },
        { "rsync -a x/ '@R/src'", "@W", "@R/src | `rsync` avec destination dans le checkout principal" },
        { "ls | tee -a '@R/log.txt'", "@W", "@R/log.txt | `tee` vers @R/log.txt (checkout principal)" },
        { "echo 'tee' @R/log.txt", "@W", "allow" },
        { "cat @R/.claude/worktrees/is-1/a > @R/.claude/worktrees/is-1/b", "@W", "allow" },
        { "echo é > ~/r-missing/x", "@W", "allow" },
    };
    for (auto const& row : rows)
        EXPECT_EQ(run(row.command, row.cwd), expand(row.expected)) << row.command;
}

TEST_F(Analysis, HeredocBodiesAreDroppedFromTheVerbChecksOnly)
{
    // The body's rm would fire check 4 with the path outside the heredoc; stripped, it does not.
    EXPECT_EQ(run("cat <<EOF > /tmp/o\nrm x\nEOF\ncat @R/a"), "allow");
    EXPECT_EQ(run("cat <<-\"EOF\" > /tmp/o\n\t rm x\n\tEOF \ncat @R/a"), "allow");
    EXPECT_EQ(run("cat <<EOF > /tmp/o\nrm x\nEOF\r\ncat @R/a"),
        expand("@R/a | commande destructive `rm` + chemin du checkout principal"));
    auto strip = [](std::string const& c) { return strip_heredocs(c).value_or("ERR"); };
    EXPECT_EQ(strip("a <<X rest\nbody\nX\ntail"), "a \ntail");
    EXPECT_EQ(strip("a <<X\nbody"), "a <<X\nbody");
    EXPECT_EQ(strip("a <<X"), "a <<X");
    std::string many, expected;
    for (int i = 0; i < 51; ++i) {
        many += "c <<E" + std::to_string(i) + "\nb\nE" + std::to_string(i) + "\n";
        expected += i < 50 ? "c \n" : "c <<E50\nb\nE50\n";
    }
    EXPECT_EQ(strip(many), expected);
}

TEST_F(Analysis, UnicodeWordsAndSpacesAreWordsAndSpaces)
{
    // A non-breaking space is white space and an accented letter a word character for the verbs.
    EXPECT_EQ(run("touch\u00a0@R/x"), expand("@R/x | commande destructive `touch` + chemin du checkout principal"));
    EXPECT_EQ(run("étouch @R/x"), "allow");
    EXPECT_EQ(run("rmé @R/x"), "allow");
    auto words = absolute_path_tokens("cat '/a b' \"/c\" ~/d e /f|/g>x");
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, (std::vector<std::string> { "/a b", "/c", "~/d", "/f", "/g" }));
}

TEST_F(Analysis, NoCommandMayNameTheBypassFolder)
{
    for (std::string command : { "printf 'ke_main_ok=x' > ~/.kelvra/guard-bypass/b.token",
             "echo x | tee \"$HOME/.kelvra/guard-bypass/b.token\"", "cp /tmp/t @H/.kelvra/guard-bypass/",
             "cd ~/.kelvra && echo x > guard-bypass/b.token", "mkdir -p ~/.kelvra/guard-bypass",
             "ln -s ~/.kelvra/guard-bypass /tmp/l" })
        EXPECT_EQ(run(command), "token folder") << command;
    EXPECT_EQ(run("echo x > b.token", "@H/.kelvra/guard-bypass"), "token folder");
    EXPECT_EQ(run("ls ~/.kelvra"), "allow");
    // No token lifts it.
    write(dirs.home() / ".kelvra" / "guard-bypass" / "ke-hotfix.token", "ke_main_ok=hotfix1");
    auto v = decide(R"({"tool":"run_bash","command":"echo > ~/.kelvra/guard-bypass/x.token","conv_id":"conv-1"})");
    EXPECT_EQ(v.decision, GuardDecision::deny);
    EXPECT_EQ(*v.reason, "🛑 [worktree_write_guard] run_bash BLOQUÉ — écriture dans le dossier des jetons de bypass ("
            + (dirs.home() / ".kelvra" / "guard-bypass").string() + ") : seul l'utilisateur pose un jeton, depuis son propre terminal.");
    v = decide(R"({"tool":"run_bash","command":"echo > @R/x","conv_id":"conv-1"})");
    EXPECT_EQ(v.decision, GuardDecision::bypass);
}

TEST_F(Guard, AShellDenyCarriesTheShellFormOfTheText)
{
    fs::create_directories(r() / ".claude" / "worktrees" / "is-9");
    auto v = decide(R"({"tool":"run_bash","command":"echo hi > @R/n.txt","cwd":"@W","conv_id":"conv-1"})");
    ASSERT_EQ(v.decision, GuardDecision::deny);
    auto lines = lines_of(*v.reason);
    EXPECT_EQ(lines[1], "   commande visant : " + r().string() + "/n.txt");
    EXPECT_EQ(lines[4], "   heuristique Bash déclenchée : redirection `>`/`>>` vers " + r().string() + "/n.txt (checkout principal)");
    EXPECT_EQ(lines[14], "       puis écris sous : " + r().string() + "/.claude/worktrees/is-9/…");
    EXPECT_EQ(lines[lines.size() - 2], "   puis relance la commande.");
}

TEST(GuardWithoutPcre2, ShellCommandsFailAndFileToolsAreStillJudged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child ends with exit: the folders go with their scope, before that.
            bool ok = [] {
                zv::tools::testing::TempDirs dirs;
                fs::create_directories(dirs.project() / ".claude" / "worktrees");
                write(dirs.project() / "scripts" / "uifx-init.sh", "");
                zv::tools::testing::use_pcre2_library_name("libzv-no-such-pcre2.so");
                auto shell = worktree_guard_decide(GuardArgs { "run_bash", {}, "echo > /x", {}, {} });
                auto file = worktree_guard_decide(GuardArgs { "edit_file", (dirs.project() / "a").string(), {}, {}, {} });
                return !shell && shell.error().message == "analyse shell indisponible : libpcre2 introuvable" && file
                    && file->decision == GuardDecision::deny;
            }();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

bool maps_pcre2()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libpcre2-8") != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(GuardStart, Pcre2IsMappedOnlyOnceAShellCommandIsJudged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = [] {
                zv::tools::testing::TempDirs dirs;
                bool before = maps_pcre2();
                (void)worktree_guard_decide(GuardArgs { "edit_file", (dirs.project() / "a").string(), {}, {}, {} });
                (void)worktree_guard_decide(GuardArgs { "run_bash", {}, "", {}, {} });
                bool after_files = maps_pcre2();
                (void)worktree_guard_decide(GuardArgs { "run_bash", {}, "echo hi", {}, {} });
                return !before && !after_files && maps_pcre2();
            }();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
