/*
 * Checks the code that turns a one-line claude or git command into a quoted line for the shell,
 * from splitting and quoting words to the forms each program accepts, and the lookup of the
 * program itself. Small helpers flatten each result to a string, with "ERR " before a failure, so
 * one table can hold accepted and refused inputs and pins the French messages exactly. The table
 * loops use EXPECT, so a wrong row doesn't hide the ones after it. The last test changes PATH for
 * the whole process and puts it back at its end.
 */
#include <tools/shell/claude_cli.hpp>
#include <tools/shell/git_remote.hpp>

#include "files_temp_dirs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zv;
using namespace zv::tools;
namespace fs = std::filesystem;

namespace {

// The words joined with "|", or "ERR " and the failure.
std::string split(std::string const& text)
{
    auto words = split_simple_command(text);
    if (!words)
        return "ERR " + words.error().message;
    std::string out;
    for (size_t i = 0; i < words->size(); ++i)
        out += (i ? "|" : "") + (*words)[i];
    // The brackets make blank words at either end visible. An empty list and a list of one empty
    // word both read "[]".
    return "[" + out + "]";
}

std::string syntax(std::string const& shown)
{
    return "ERR syntaxe shell « " + shown + " » non admise : une seule commande simple, sans pipe ni redirection";
}

// These characters keep a meaning for bash between double quotes, hence a message of its own that
// points to single quotes, where they are plain text.
std::string in_double(std::string const& c)
{
    return "ERR « " + c + " » entre guillemets doubles : utiliser des apostrophes simples";
}

} // namespace

TEST(BridgeWords, OneSimpleCommandSplitsIntoItsWords)
{
    std::vector<std::pair<std::string, std::string>> rows {
        { "", "[]" },
        { " \t\u00a0 ", "[]" },
        { "git  push\torigin", "[git|push|origin]" },
        { "\u2003git push\u00a0", "[git|push]" },
        { "a '' b", "[a||b]" },
        { "a 'x y\"$\\\n' b", "[a|x y\"$\\\n|b]" },
        { "\"it's\"", "[it's]" },
        { "pre'mid'\"post\"", "[premidpost]" },
        { "café été_-./=:,@+%", "[café|été_-./=:,@+%]" },
        { "ab;c", syntax(";") },
        { "a | b", syntax("|") },
        { "a & b", syntax("&") },
        { "a > b", syntax(">") },
        { "echo $HOME", syntax("$") },
        { "echo `id`", syntax("`") },
        { "~/x", syntax("~") },
        { "a\nb", syntax("\\n") },
        { "a\rb", syntax("\\r") },
        { "a\\", syntax("\\\\") },
        { std::string("a\x07"), syntax("\\u{7}") },
        { "a\u200bb", syntax("\\u{200b}") },
        { "a\u00a0b", syntax("\\u{a0}") },
        { "a*", syntax("*") },
        { "a–b", syntax("–") },
        { "'open", "ERR apostrophe non fermée" },
        { "\"open", "ERR guillemet non fermé" },
        { "\"a$b\"", in_double("$") },
        { "\"a`b\"", in_double("`") },
        { "\"a\\b\"", in_double("\\") },
        { "\"a!\"", in_double("!") },
        { "\"a; $b\" ;", in_double("$") },
        { "; 'open", syntax(";") },
    };
    for (auto const& [text, expected] : rows)
        EXPECT_EQ(split(text), expected) << text;
}

TEST(BridgeWords, QuotingMakesEachWordOneBashWord)
{
    // Inside single quotes bash has no escape, so an apostrophe closes the quotes, is written with
    // a backslash, and opens them again: it's becomes 'it'\''s'. The empty word must become '' or
    // it would vanish from the line.
    EXPECT_EQ(quote_words({ "", "a b", "it's", "'", "$x" }),
        (std::vector<std::string> { "''", "'a b'", "'it'\\''s'", "''\\'''", "'$x'" }));
    // bash reads the quoted words back as they were.
    std::vector<std::string> words { "it's", "a\nb", "$(id)", "" };
    // printf repeats its format for each argument, so every word comes back in its own brackets
    // and a lost, split or merged word would show.
    std::string line = "printf '[%s]'";
    for (auto const& q : quote_words(words))
        line += " " + q;
    // Two shells read this: popen's sh sees the whole line as one quoted word, and bash then
    // parses what is inside. The words must therefore survive quoting twice, and "$(id)" must come
    // back as text instead of running.
    FILE* p = ::popen(("bash -c " + quote_words({ line })[0]).c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    ::pclose(p);
    EXPECT_EQ(out, "[it's][a\nb][$(id)][]");
}

TEST(BridgeWords, ClaudeAcceptsItsThreeFormsOnly)
{
    // Reduces a result to its two flags: "prompt" or "plain" for the mode, then " writes" when the
    // listed tools can change files.
    auto check = [](std::vector<std::string> words) -> std::string {
        auto r = check_claude_words(words);
        if (!r)
            return "ERR " + r.error().message;
        return std::string(r->prompt_mode ? "prompt" : "plain") + (r->writes ? " writes" : "");
    };
    std::string const form = "ERR forme admise : claude -p '<demande>', claude auth status, claude --version";
    struct Row {
        std::vector<std::string> words;
        std::string expected;
    };
    // The mode flag may follow the request, and may stand without one, but may appear only once,
    // whichever spelling is used. --tools is split at commas, with blanks and empty items
    // tolerated; Edit in the list turns writes on, Read and Grep don't. "--model=" carries an
    // empty value and passes, while a final "--model" has none. In "--model -p a" the option takes
    // "-p" as its value, which leaves "a" with no mode flag, hence the general message.
    std::vector<Row> rows {
        { {}, "ERR session interactive impossible : utiliser claude -p '<demande>'" },
        { { "-v" }, "plain" },
        { { "--version" }, "plain" },
        { { "--version", "x" }, "ERR option « --version » non admise" },
        { { "auth", "status" }, "plain" },
        { { "auth", "status", "--json", "--text", "--json" }, "plain" },
        { { "auth", "login" }, form },
        { { "-p", "hello" }, "prompt" },
        { { "hello", "--print" }, "prompt" },
        { { "-p" }, "prompt" },
        { { "-p", "a", "b" }, "ERR une seule demande entre apostrophes après -p" },
        { { "-p", "-p", "a" }, form },
        { { "-p", "--print", "a" }, form },
        { { "hello" }, form },
        { { "-p", "a", "--tools", "Read, Edit" }, "prompt writes" },
        { { "-p", "a", "--tools=Read,,Grep" }, "prompt" },
        { { "-p", "a", "--tools", "Read,Bash" }, "ERR outil « Bash » non admis (admis : Read, Grep, Glob, Edit, Write)" },
        { { "-p", "a", "--model" }, "ERR --model sans valeur" },
        { { "-p", "a", "--model=" }, "prompt" },
        { { "--model", "-p", "a" }, form },
        { { "-p", "a", "--dangerously-skip-permissions" }, "ERR option « --dangerously-skip-permissions » non admise" },
        { { "-p", "a", "--mcp-config=x.json" }, "ERR option « --mcp-config » non admise" },
        { { "-p", "a", "--verbose", "--no-session-persistence", "--max-turns", "3" }, "prompt" },
        { { "-p", "" }, "prompt" },
    };
    for (auto const& row : rows) {
        // Each word gets its own brackets so that an empty word, or one holding a space, can be
        // told apart in a failure.
        std::string label;
        for (auto const& w : row.words)
            label += "[" + w + "]";
        EXPECT_EQ(check(row.words), row.expected) << label;
    }
    auto line = build_claude_command("claude -p 'a b' --verbose", "/opt/c");
    ASSERT_TRUE(line);
    // The fixed options stand right after the program, ahead of the user's words, and each word is
    // quoted anew. The pair '--permission-prompts' 'none' is expected only in prompt mode: the
    // version form below goes without it.
    EXPECT_EQ(line->line, "'/opt/c' '--restricted' '--strict-mcp-config' '--permission-prompts' 'none' '-p' 'a b' '--verbose'");
    EXPECT_EQ(build_claude_command("claude -v", "/opt/c")->line, "'/opt/c' '--restricted' '--strict-mcp-config' '-v'");
    // The first word must be exactly "claude": a full path, capitals and empty text get the same
    // answer. The program that runs is the one passed in, not the one typed.
    for (auto text : { "/usr/bin/claude -p a", "CLAUDE -p a", "" })
        EXPECT_EQ(build_claude_command(text, "/opt/c").error().message, "la commande doit commencer par claude") << text;
}

TEST(BridgeWords, GitAcceptsOnePushPullOrFetchToOrigin)
{
    // Checks the fixed head once per accepted row and cuts it off, so that the table shows only
    // what depends on the input.
    auto parse = [](std::string const& text) -> std::string {
        auto line = build_git_remote_command(text, "/usr/bin/git");
        if (!line)
            return "ERR " + line.error().message;
        // Each setting closes one way out: git fails instead of asking for a password at the
        // terminal, finds no hooks under /dev/null, and may use no transport but https.
        std::string const head
            = "GIT_TERMINAL_PROMPT=0 '/usr/bin/git' '-c' 'core.hooksPath=/dev/null' '-c' 'protocol.allow=never' '-c' 'protocol.https.allow=always' ";
        EXPECT_TRUE(line->starts_with(head)) << *line;
        return line->substr(head.size());
    };
    // The list in the message is that of the subcommand, so a flag allowed for pull is still
    // refused for push.
    auto option = [](std::string const& o, std::string const& list) {
        return "ERR option « " + o + " » non admise (admises : " + list + ")";
    };
    std::string const push_opts = "-u, --set-upstream, -q, --quiet";
    std::string const pull_opts = "--ff-only, --rebase, --no-rebase, -q, --quiet";
    std::string const branch = " » non admise (lettres, chiffres, . _ / -, sans « : »)";
    // Options are moved ahead of the remote wherever they were typed, and origin is added when
    // absent: "git push origin main -u" gives 'push' '-u' 'origin' 'main'. Repeated options are
    // kept. A branch may not be a refspec, because in git "+main" forces the update and ":main"
    // deletes the remote branch. "&&" is reported as a single "&", since the splitter stops at the
    // first character it refuses.
    std::vector<std::pair<std::string, std::string>> rows {
        { "git push", "'push' 'origin'" },
        { "git push origin main -u", "'push' '-u' 'origin' 'main'" },
        { "git fetch --prune -q --prune", "'fetch' '--prune' '-q' '--prune' 'origin'" },
        { "git pull --ff-only origin 'feature/x'", "'pull' '--ff-only' 'origin' 'feature/x'" },
        { "git pull --rebase=merges", option("--rebase=merges", pull_opts) },
        { "git push --force", option("--force", push_opts) },
        { "git push -f", option("-f", push_opts) },
        { "git fetch --all", option("--all", "--prune, -q, --quiet") },
        { "git push -- main", option("--", push_opts) },
        { "git push upstream main", "ERR remote « upstream » non admis : seul origin" },
        { "git push origin a b", "ERR une seule branche après origin" },
        { "git push origin main:main", "ERR branche « main:main" + branch },
        { "git push origin +main", "ERR branche « +main" + branch },
        { "git push origin :main", "ERR branche « :main" + branch },
        { "git push origin a..b", "ERR branche « a..b" + branch },
        { "git push origin x.lock", "ERR branche « x.lock" + branch },
        { "git push origin ''", "ERR branche «  » non admise (lettres, chiffres, . _ / -, sans « : »)" },
        { "git push && ls", "ERR syntaxe shell « & » non admise : une seule commande simple, sans pipe ni redirection" },
        { "GIT_DIR=x git push", "ERR la commande doit commencer par git" },
        { "", "ERR la commande doit commencer par git" },
        { "git status", "ERR formes admises : git push, git pull, git fetch" },
        { "git", "ERR formes admises : git push, git pull, git fetch" },
    };
    for (auto const& [text, expected] : rows)
        EXPECT_EQ(parse(text), expected) << text;
    // 200 characters is the longest name accepted. A leading "-" is refused since git would read
    // the name as an option, and letters outside ASCII are refused although the splitter lets them
    // through.
    EXPECT_TRUE(is_safe_branch_name(std::string(200, 'a')));
    EXPECT_FALSE(is_safe_branch_name(std::string(201, 'a')));
    EXPECT_FALSE(is_safe_branch_name("-x"));
    EXPECT_FALSE(is_safe_branch_name("brañch"));
}

TEST(BridgeWords, OnlyPlainGithubHttpsAddressesAndHarmlessLocalKeys)
{
    // Exactly an owner and a name, with or without ".git".
    for (auto url : { "https://github.com/acme/app.git", "https://github.com/acme/app", "https://github.com/a-b/c_d.e" })
        EXPECT_TRUE(is_github_https_url(url)) << url;
    // One departure per address: a trailing slash, a further segment, a query, a port, a user, the
    // ssh form, plain http, capitals in the host, a segment starting with a dot, an empty or
    // absent one. The match is on the text as written, so even forms that a server would treat
    // alike are refused.
    for (auto url : { "https://github.com/acme/app/", "https://github.com/acme/app/x", "https://github.com/acme/app?x",
             "https://github.com:443/acme/app", "https://u:p@github.com/acme/app", "git@github.com:acme/app.git",
             "http://github.com/acme/app", "https://GitHub.com/acme/app", "https://github.com/.acme/app",
             "https://github.com/acme/.git", "https://github.com//app", "https://github.com/acme" })
        EXPECT_FALSE(is_github_https_url(url)) << url;
    // What is removed ends at the "@" before the first slash of the path: in the next row "tok@"
    // goes, while the "@" in "x@y" belongs to the path and stays.
    EXPECT_EQ(without_credentials("https://u:p@github.com/acme/app.git"), "https://github.com/acme/app.git");
    EXPECT_EQ(without_credentials("https://tok@evil.com/x@y"), "https://evil.com/x@y");
    EXPECT_EQ(without_credentials("https://github.com/a/b"), "https://github.com/a/b");

    // Git ignores case in section and variable names, so "Core.FileMode" must pass like its
    // lower-case form.
    for (auto key : { "core.filemode", "Core.FileMode", "user.email", "remote.origin.url", "remote..url",
             "branch.main.merge", "branch.x.vscode-merge-base", "core.hookspath" })
        EXPECT_TRUE(is_allowed_local_config_key(key, "pull")) << key;
    // In git's configuration these keys can name a program to run (core.sshcommand, core.pager,
    // credential.helper), pull in another file (include.path), or send the traffic elsewhere
    // (url.x.insteadof, http.proxy).
    for (auto key : { "core.sshcommand", "core.fsmonitor", "remote.origin.pushurl", "credential.helper", "include.path",
             "includeif.gitdir:x.path", "url.x.insteadof", "http.proxy", "core.pager", "remote.origin.uploadpack" })
        EXPECT_FALSE(is_allowed_local_config_key(key, "push")) << key;
    // The answer depends on the subcommand: a merge driver is a command that git runs while
    // merging, which pull does and push and fetch don't.
    EXPECT_TRUE(is_allowed_local_config_key("merge.x.driver", "push"));
    EXPECT_TRUE(is_allowed_local_config_key("merge.x.name", "fetch"));
    EXPECT_FALSE(is_allowed_local_config_key("merge.x.driver", "pull"));
}

TEST(BridgeWords, TheProgramIsNeverTakenFromInsideTheProject)
{
    zv::tools::testing::TempDirs dirs;
    // With exec false the file has the right name but mode 0644, to show that a name alone is not
    // enough.
    auto make = [](fs::path const& p, bool exec = true) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), exec ? 0755 : 0644);
    };
    auto inside = dirs.project() / "bin";
    auto outside = dirs.root() / "bin";
    auto other = dirs.root() / "other";
    make(inside / "zvprog");
    make(outside / "zvprog");
    make(other / "zvprog", false);
    // A folder with the program's name, and below it a link outside the project that leads to the
    // project's own bin: two entries that look usable until the file type is read and the link
    // resolved.
    fs::create_directories(dirs.root() / "dir" / "zvprog");
    fs::create_directory_symlink(inside, dirs.root() / "alias");
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // find_program reads PATH from the environment, so each call replaces it for the whole
    // process; the saved value is put back on the last line.
    auto find = [&](std::string const& path) {
        ::setenv("PATH", path.c_str(), 1);
        auto found = find_program(dirs.project(), "zvprog");
        return found ? found->string() : std::string("none");
    };
    EXPECT_EQ(find(inside.string() + ":" + outside.string()), (outside / "zvprog").string());
    // The link's own path lies outside the project, so a comparison of text alone would accept it.
    EXPECT_EQ(find((dirs.root() / "alias").string() + ":" + inside.string()), "none");
    // Five entries are passed over before the good one counts: a file without the execute bit, a
    // folder, an empty entry and "." among them, the last two standing for the current directory.
    EXPECT_EQ(find(other.string() + ":" + (dirs.root() / "dir").string() + "::.:" + outside.string()),
        (outside / "zvprog").string());
    // Created only now: with this fallback under the home folder in place, the "none" expected
    // above would no longer hold.
    make(dirs.home() / ".claude" / "local" / "zvprog");
    EXPECT_EQ(find(inside.string()), (dirs.home() / ".claude" / "local" / "zvprog").string());
    ::setenv("PATH", old_path.c_str(), 1);
}
