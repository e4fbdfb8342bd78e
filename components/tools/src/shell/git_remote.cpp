/*
 * Runs git push, pull and fetch to GitHub outside the sandbox, from a command reduced to a few
 * known words. exec_git_remote parses the command, pins the repository, holds it against confined
 * runs, checks its local settings and origin addresses, and then builds a new shell line from the
 * checked parts. The user's own text is not run: the line passed to run_bash_process is put
 * together from the accepted words and the checked addresses. The hold comes before the checks and
 * lasts until the run returns, so that what was checked is what the transfer uses.
 */
#include <tools/shell/bash_command.hpp>
#include <tools/shell/claude_cli.hpp>
#include <tools/shell/confined_runs.hpp>
#include <tools/shell/exec.hpp>
#include <tools/shell/git_remote.hpp>
#include <tools/shell/git_view.hpp>
#include <tools/shell/process.hpp>

#include <core/utf8.hpp>
#include <timing/native_spans.hpp>
#include <unsafe_bash/store.hpp>

#include <algorithm>
#include <array>
#include <chrono>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    constexpr std::string_view k_github = "https://github.com/";

    std::vector<std::string> const& options_of(std::string_view sub)
    {
        static std::vector<std::string> const fetch { "--prune", "-q", "--quiet" };
        static std::vector<std::string> const push { "-u", "--set-upstream", "-q", "--quiet" };
        static std::vector<std::string> const pull { "--ff-only", "--rebase", "--no-rebase", "-q", "--quiet" };
        // Anything other than fetch or push gets the pull list, so the subcommand must be checked
        // beforehand, as parse_git_remote_words does.
        return sub == "fetch" ? fetch : sub == "push" ? push : pull;
    }

    // Written in lower case because is_allowed_local_config_key lowers the key before comparing;
    // an entry with a capital letter would match nothing.
    constexpr std::array k_exact_keys = { "core.filemode", "core.symlinks", "core.autocrlf",
        "core.repositoryformatversion", "core.bare", "core.ignorecase", "core.logallrefupdates",
        "core.precomposeunicode", "core.eol", "core.quotepath", "core.hookspath", "extensions.worktreeconfig",
        "lfs.repositoryformatversion", "user.name", "user.email", "pull.ff", "pull.rebase", "push.default",
        "push.autosetupremote", "http.lowspeedtime", "http.lowspeedlimit", "init.defaultbranch" };

    bool ends_with_one_of(std::string_view key, std::initializer_list<std::string_view> suffixes)
    {
        for (auto s : suffixes)
            if (key.ends_with(s))
                return true;
        return false;
    }

    std::string refused(std::string const& text) { return "git_remote_refused: " + text; }

    std::string trimmed(std::string_view text)
    {
        auto first = text.find_first_not_of(" \t\r\n\f\v");
        if (first == std::string_view::npos)
            return {};
        auto last = text.find_last_not_of(" \t\r\n\f\v");
        return std::string(text.substr(first, last - first + 1));
    }

    bool is_name_part(std::string_view part)
    {
        // Refusing a leading dot also rules out "." and ".." as an account or repository name.
        if (part.empty() || part.front() == '.')
            return false;
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
                    || c == '-'))
                return false;
        return true;
    }

} // namespace

bool is_safe_branch_name(std::string_view name)
{
    // "feature/x" passes, while "-x", "a..b" and "x.lock" do not. A leading dash would be read by
    // git as an option, and two dots as a range.
    if (name.empty() || name.size() > 200 || name.front() == '-' || name.find("..") != std::string_view::npos
        || name.ends_with(".lock"))
        return false;
    // The list leaves out the colon, so "main:other" cannot name a different target branch, and
    // leaves out spaces and shell characters too.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
                || c == '/' || c == '-'))
            return false;
    return true;
}

// Returns the subcommand, the options and then "origin", added even when the user left it out:
// "git pull -q" gives pull, -q, origin. pinned_transfer_words finds the branch by its place after
// that word.
Result<std::vector<std::string>> parse_git_remote_words(std::vector<std::string> const& words)
{
    if (words.empty() || words[0] != "git")
        return make_error("la commande doit commencer par git");
    if (words.size() < 2 || (words[1] != "push" && words[1] != "pull" && words[1] != "fetch"))
        return make_error("formes admises : git push, git pull, git fetch");
    auto const& sub = words[1];
    auto const& allowed = options_of(sub);
    std::vector<std::string> options, positionals;
    for (size_t i = 2; i < words.size(); ++i) {
        auto const& w = words[i];
        // An empty word is kept as a positional and fails there, being neither "origin" nor a
        // valid branch name.
        if (w.empty() || w.front() != '-') {
            positionals.push_back(w);
            continue;
        }
        // Options are compared as whole words, so joined or valued forms such as "-uq" or
        // "--rebase=merges" are refused.
        if (std::find(allowed.begin(), allowed.end(), w) == allowed.end()) {
            std::string list;
            for (size_t j = 0; j < allowed.size(); ++j)
                list += (j ? ", " : "") + allowed[j];
            return make_error("option « " + w + " » non admise (admises : " + list + ")");
        }
        options.push_back(w);
    }
    if (!positionals.empty() && positionals[0] != "origin")
        return make_error("remote « " + positionals[0] + " » non admis : seul origin");
    if (positionals.size() > 2)
        return make_error("une seule branche après origin");
    if (positionals.size() == 2 && !is_safe_branch_name(positionals[1]))
        return make_error("branche « " + positionals[1] + " » non admise (lettres, chiffres, . _ / -, sans « : »)");
    std::vector<std::string> out { sub };
    out.insert(out.end(), options.begin(), options.end());
    out.push_back("origin");
    if (positionals.size() == 2)
        out.push_back(positionals[1]);
    return out;
}

// Checks that the command is one simple git command of an accepted form and builds a line for it.
// exec_git_remote uses just its error; the line it runs comes from build_pinned_git_remote_line.
Result<std::string> build_git_remote_command(std::string_view command, fs::path const& git)
{
    auto words = TRY(split_simple_command(command));
    auto argv = TRY(parse_git_remote_words(words));
    // Git looks for hooks under /dev/null and finds none, and every transport except https is
    // turned off.
    std::vector<std::string> line { utf8_lossy(git.native()), "-c", "core.hooksPath=/dev/null", "-c",
        "protocol.allow=never", "-c", "protocol.https.allow=always" };
    line.insert(line.end(), argv.begin(), argv.end());
    std::string out = "GIT_TERMINAL_PROMPT=0";
    for (auto const& q : quote_words(line))
        out += " " + q;
    return out;
}

bool is_allowed_local_config_key(std::string_view key, std::string_view subcommand)
{
    std::string lower(key);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (auto const* exact : k_exact_keys)
        if (lower == exact)
            return true;
    // The suffix ".url" does not match "remote.origin.pushurl", so a repository with its own push
    // address is refused. pinned_transfer_words relies on this when it supplies the one push
    // address.
    if (lower.starts_with("remote.") && ends_with_one_of(lower, { ".url", ".fetch", ".prune", ".tagopt" }))
        return true;
    if (lower.starts_with("branch.") && ends_with_one_of(lower, { ".remote", ".merge", ".rebase", ".vscode-merge-base" }))
        return true;
    // A merge driver is a command that git runs while merging. Pull may merge, so the key is
    // refused there; fetch and push do not merge, and it is harmless to them.
    return subcommand != "pull" && lower.starts_with("merge.") && ends_with_one_of(lower, { ".driver", ".name" });
}

bool is_github_https_url(std::string_view url)
{
    if (!url.starts_with(k_github))
        return false;
    auto rest = url.substr(k_github.size());
    // The suffix is optional: after the prefix, both "acct/repo.git" and "acct/repo" pass as
    // account "acct" and repository "repo".
    if (rest.size() > 3 && rest.ends_with(".git"))
        rest.remove_suffix(4);
    auto slash = rest.find('/');
    // Exactly one slash must remain, so "acct" alone, "acct/repo/x" and a trailing slash are all
    // refused.
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos)
        return false;
    return is_name_part(rest.substr(0, slash)) && is_name_part(rest.substr(slash + 1));
}

std::string without_credentials(std::string_view url)
{
    auto scheme = url.find("://");
    size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The search for "@" stops at the first slash, question mark or hash, so one in the path is
    // left alone. After the scheme, "u:p@host/r" becomes "host/r"; the last "@" counts, in case
    // the password holds one.
    auto end = url.find_first_of("/?#", start);
    auto authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

// Runs git directly, without a shell, and returns its standard output untrimmed. A non-zero exit
// becomes an error carrying git's own trimmed stderr, which callers put in their messages.
Result<std::string> run_git_capture(
    fs::path const& git, GitView const& view, fs::path const& folder, std::vector<std::string> const& args)
{
    ChildSpec spec;
    spec.program = git.string();
    // A planted repository setting starts no program outside the sandbox, and git reads the
    // repository the bridge pinned, whatever the `.git` folder names meanwhile.
    spec.args = git_safe_settings();
    auto protocols = git_protocol_overrides();
    spec.args.insert(spec.args.end(), protocols.begin(), protocols.end());
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = folder;
    spec.env = { { "GIT_TERMINAL_PROMPT", "0" } };
    for (auto& pair : git_view_env(view))
        spec.env.push_back(std::move(pair));
    spec.env_remove = git_view_env_removed();
    return timing::spawn_with_span("spawn.git", [&]() -> Result<std::string> {
        auto child = spawn_child(spec);
        if (!child)
            return make_error("git illisible : " + child.error().message);
        // No deadline applies, so the call lasts until git closes its pipes and ends.
        auto outcome = read_child_pipes(*child, std::chrono::steady_clock::time_point::max());
        if (std::holds_alternative<PipesTimedOut>(outcome))
            return make_error("git illisible : lecture interrompue");
        auto& done = std::get<PipesDone>(outcome);
        if (!done.exit)
            return make_error("git illisible : " + done.exit.error().message);
        if (*done.exit != 0)
            return make_error(trimmed(utf8_lossy(done.err)));
        return utf8_lossy(done.out);
    });
}

Result<void> check_local_config(
    fs::path const& git, GitView const& view, fs::path const& folder, std::string_view subcommand)
{
    // Each line comes as scope, tab, key, for example "local", tab, "core.bare". Values are left
    // out, since the decision rests on names alone, and so they cannot reach the error message
    // either.
    auto listing = TRY(run_git_capture(git, view, folder, { "config", "--list", "--show-scope", "--name-only", "--no-includes" }));
    std::vector<std::string> refused_keys;
    size_t start = 0;
    while (start < listing.size()) {
        auto nl = listing.find('\n', start);
        std::string line = listing.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? listing.size() : nl + 1;
        if (line.ends_with('\r'))
            line.pop_back();
        auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        auto scope = line.substr(0, tab);
        auto key = line.substr(tab + 1);
        // Settings from the user's global or system files are passed over; those stored with the
        // repository or its worktree must be on the list. Refused keys are collected so that one
        // error names them all.
        if ((scope == "local" || scope == "worktree") && !is_allowed_local_config_key(key, subcommand))
            refused_keys.push_back(key);
    }
    if (refused_keys.empty())
        return {};
    std::string list;
    for (size_t i = 0; i < refused_keys.size(); ++i)
        list += (i ? ", " : "") + refused_keys[i];
    return make_error("config locale du dépôt non admise : " + list);
}

Result<OriginUrls> check_origin_urls(fs::path const& git, GitView const& view, fs::path const& folder)
{
    OriginUrls urls;
    // Fetch and push addresses are read separately because git can use a different one for each.
    // The answer of get-url has insteadOf rewrites applied, so the address checked is the one git
    // would contact.
    for (auto* target : { &urls.fetch, &urls.push }) {
        std::vector<std::string> args { "remote", "get-url", "origin" };
        // Inserted after the first two words, giving "remote get-url --push origin".
        if (target == &urls.push)
            args.insert(args.begin() + 2, "--push");
        auto out = run_git_capture(git, view, folder, args);
        if (!out)
            return make_error("remote origin introuvable (" + out.error().message + ")");
        auto url = trimmed(*out);
        // The address may hold a password or token, so the message shows it without its
        // credentials.
        if (!is_github_https_url(url))
            return make_error("origin doit être " + std::string(k_github) + "<compte>/<dépôt> (lu : "
                + without_credentials(url) + ")");
        *target = url;
    }
    return urls;
}

Result<std::vector<std::string>> pinned_transfer_words(
    std::vector<std::string> const& argv, OriginUrls const& urls, std::optional<std::string> const& upstream)
{
    auto origin = std::find(argv.begin(), argv.end(), "origin");
    // Keeps the subcommand and its options, everything before "origin"; what follows depends on
    // the subcommand.
    std::vector<std::string> out(argv.begin(), origin);
    std::optional<std::string> branch;
    if (origin != argv.end() && origin + 1 != argv.end())
        branch = *(origin + 1);
    auto const& sub = argv.front();
    // "push -u origin main" becomes -c, remote.origin.pushurl with the address, push, -u, origin,
    // main. The setting goes first because git accepts -c just before the subcommand.
    if (sub == "push") {
        // The remote keeps its name (upstream and tracking refs follow it); its one push address
        // is the checked one, given here, since the repository may name no other.
        out.insert(out.begin(), { "-c", "remote.origin.pushurl=" + urls.push });
        out.push_back("origin");
        if (branch)
            out.push_back(*branch);
        return out;
    }
    // Fetch and pull name the checked address itself in place of "origin", so the repository's
    // configured address plays no part.
    out.push_back(urls.fetch);
    if (sub == "fetch") {
        // An address brings no configured refspec, so the tracking refs are spelled out: "main"
        // updates refs/remotes/origin/main. The plus sign lets a tracking ref move even after the
        // remote branch was rewritten.
        out.push_back(branch ? "+refs/heads/" + *branch + ":refs/remotes/origin/" + *branch
                             : "+refs/heads/*:refs/remotes/origin/*");
        return out;
    }
    // A branch given in the command wins over the upstream. With neither, the pull is refused,
    // since a bare address would leave git to merge the remote's HEAD.
    if (!branch)
        branch = upstream;
    if (!branch)
        return make_error("branche amont introuvable : écrire git pull origin <branche>");
    out.push_back(*branch);
    return out;
}

Result<std::string> build_pinned_git_remote_line(fs::path const& git, GitView const& view,
    std::vector<std::string> const& argv, OriginUrls const& urls, std::optional<std::string> const& upstream)
{
    // The git settings and protocol overrides go before the subcommand words, where git expects
    // its global options.
    std::vector<std::string> line { utf8_lossy(git.native()) };
    auto settings = git_safe_settings();
    line.insert(line.end(), settings.begin(), settings.end());
    auto protocols = git_protocol_overrides("https");
    line.insert(line.end(), protocols.begin(), protocols.end());
    auto words = TRY(pinned_transfer_words(argv, urls, upstream));
    line.insert(line.end(), words.begin(), words.end());
    // The shell's environment (the login shell's too) names no other configuration file.
    std::string out = "unset";
    for (auto const& name : git_view_env_removed())
        out += " " + name;
    // The semicolon ends the unset; the assignments after it stand before the git command and so
    // apply to that one process.
    out += "; GIT_TERMINAL_PROMPT=0";
    // Just the value is quoted: with a quoted name, the shell would take the word for a command
    // and not an assignment.
    for (auto const& [name, value] : git_view_env(view, "https"))
        out += " " + name + "=" + quote_words({ value }).front();
    for (auto const& q : quote_words(line))
        out += " " + q;
    return out;
}

namespace {

    // The branch `git pull origin` would merge: the current branch's upstream on origin.
    std::optional<std::string> origin_upstream(fs::path const& git, GitView const& view, fs::path const& folder)
    {
        // Any failure, such as a detached HEAD or a branch without an upstream, gives no branch;
        // pinned_transfer_words then refuses the pull with its own message.
        auto out = run_git_capture(git, view, folder, { "rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}" });
        if (!out)
            return std::nullopt;
        auto name = trimmed(*out);
        // "origin/feature/x" gives "feature/x", 7 being the length of "origin/". An upstream on
        // another remote is turned down, and so is a name that is_safe_branch_name would refuse in
        // a command.
        if (!name.starts_with("origin/") || !is_safe_branch_name(name.substr(7)))
            return std::nullopt;
        return name.substr(7);
    }

    // The bridge's git waits for the project's confined commands to end, at most this long.
    constexpr std::chrono::milliseconds k_hold_wait = std::chrono::seconds(30);

} // namespace

Result<BashResult> exec_git_remote(BashArgs const& args)
{
    if (!unsafe_bash::is_git_remote_enabled())
        return make_error("git_remote_disabled: réglage « Git vers GitHub depuis Zentrova » désactivé");
    std::error_code ec;
    if (args.project_path.empty() || !fs::is_directory(args.project_path, ec))
        return make_error("project_path invalide : " + args.project_path);
    auto git = find_program(args.project_path, "git");
    if (!git)
        return make_error(refused("git introuvable"));
    auto folder = resolve_msys_cwd(args.project_path, args.cwd);
    auto line = build_git_remote_command(args.command, *git);
    if (!line)
        return make_error(refused(line.error().message));
    // Parsed again to get the words themselves; the earlier call gave back just a finished line.
    auto argv = parse_git_remote_words(TRY(split_simple_command(args.command)));
    if (!argv)
        return make_error(refused(argv.error().message));
    // Checks and transfer read one repository, which no confined command changes meanwhile.
    auto view = pin_git_view(folder);
    if (!view)
        return make_error(refused(view.error().message));
    // The command's own timeout can shorten the wait but not lengthen it: 5000 ms waits 5 s, 60000
    // ms or none waits 30 s.
    auto wait = std::min(k_hold_wait, std::chrono::milliseconds(args.timeout_ms.value_or(k_hold_wait.count())));
    // The three places can lie apart: a linked worktree keeps its git folder and the common folder
    // outside its work tree. `hold` must stay in scope until the transfer has returned.
    auto hold = hold_repository({ view->work_tree, view->git_dir, view->common_dir }, wait);
    if (!hold)
        return make_error(refused(hold.error().message));
    // The checks come after the hold; made earlier, a confined command could still change the
    // settings between the check and the transfer.
    if (auto ok = check_local_config(*git, *view, folder, argv->front()); !ok)
        return make_error(refused(ok.error().message));
    auto urls = check_origin_urls(*git, *view, folder);
    if (!urls)
        return make_error(refused(urls.error().message));
    std::optional<std::string> upstream;
    // Fetch and push do not use the upstream, so git is asked for it on a pull alone.
    if (argv->front() == "pull")
        upstream = origin_upstream(*git, *view, folder);
    auto pinned = build_pinned_git_remote_line(*git, *view, *argv, *urls, upstream);
    if (!pinned)
        return make_error(refused(pinned.error().message));
    // The copy keeps the caller's id, timeout and folder and replaces the command. The nonce is
    // dropped because consent on this road comes from the git setting tested at the top.
    BashArgs run = args;
    run.command = *pinned;
    run.no_sandbox_nonce.reset();
    // This has to run without the sandbox: a ConfinedRun for the same project would wait for the
    // hold taken above, which ends only when this function returns.
    return run_bash_process(run);
}

} // namespace zv::tools
