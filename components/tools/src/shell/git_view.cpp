/*
 * Ties a git process to one repository by explicit paths and lists the configuration it would read
 * from outside that repository. pin_git_view walks up from a folder to a view of work tree, git
 * dir and common dir; git_view_env turns that view into variables, and git_view_env_removed names
 * inherited ones that would lead git elsewhere. The files named by GIT_CONFIG_GLOBAL and
 * GIT_CONFIG_SYSTEM are resolved under a mutex and kept in a map that git_view_env and
 * git_user_config_files both draw on. The last two functions build `-c` options that override
 * settings from configuration files.
 */
#include <tools/shell/git_view.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    // git_protocol_overrides writes one setting per name here, because a `protocol.<name>.allow`
    // in a configuration file would win over the general `protocol.allow`.
    constexpr std::array k_transports = { "ext", "fd", "file", "git", "ssh", "git+ssh", "ssh+git", "http", "https",
        "ftp", "ftps" };

    // lstat does not follow a link, so a dangling one still counts as present. Any lstat failure
    // counts as absent.
    bool present(fs::path const& path)
    {
        struct stat st { };
        return ::lstat(path.c_str(), &st) == 0;
    }

    // The one line of a `gitdir:` or `commondir` file, made absolute against `base`.
    Result<fs::path> named_folder(fs::path const& file, std::string_view prefix, fs::path const& base)
    {
        std::ifstream in(file);
        std::string line;
        // `commondir` has no keyword before its path, so its callers pass an empty prefix, which
        // this test accepts for any line.
        if (!std::getline(in, line) || !line.starts_with(prefix))
            return make_error("dépôt git illisible : " + file.string());
        // "gitdir: ../.git/worktrees/a\r" loses its prefix, then the blank in front and the
        // carriage return behind, leaving "../.git/worktrees/a".
        line.erase(0, prefix.size());
        auto first = line.find_first_not_of(" \t");
        auto last = line.find_last_not_of(" \t\r");
        if (first == std::string::npos)
            return make_error("dépôt git illisible : " + file.string());
        fs::path named = line.substr(first, last - first + 1);
        if (named.is_relative())
            named = base / named;
        std::error_code ec;
        // canonical fails on a path that does not exist and resolves links, so callers get a real
        // folder they can compare with another canonical path.
        auto canonical = fs::canonical(named, ec);
        if (ec || !fs::is_directory(canonical, ec))
            return make_error("dépôt git illisible : " + file.string() + " nomme " + named.string());
        return canonical;
    }

    // Passes when `git_dir` has no `commondir` or one that leads back to `git_dir`; fails when it
    // leads elsewhere or cannot be read.
    Result<void> refuse_commondir(fs::path const& git_dir)
    {
        // One naming the repository itself (the stand-in held while confined commands run) sends
        // git nowhere else.
        std::error_code ec;
        // named_folder fails for a missing file as well as for an unreadable one, so present()
        // below is what tells the two apart.
        if (auto named = named_folder(git_dir / "commondir", "", git_dir); named && *named == fs::canonical(git_dir, ec))
            return {};
        if (present(git_dir / "commondir"))
            return make_error("dépôt refusé : " + (git_dir / "commondir").string()
                + " dans le dépôt principal (git y prendrait sa configuration ailleurs)");
        return {};
    }

} // namespace

// The nearest `.git` settles the search: from /a/b the tries are /a/b/.git, /a/.git and /.git. One
// that is refused or unreadable ends in an error and not in a look at the folders above.
Result<GitView> pin_git_view(fs::path const& folder)
{
    std::error_code ec;
    // Starting from the canonical path makes parent_path climb the real parents, not those of a
    // link that led here.
    auto start = fs::canonical(folder, ec);
    if (ec)
        return make_error("dossier introuvable : " + folder.string());
    for (auto at = start;; at = at.parent_path()) {
        auto dot_git = at / ".git";
        struct stat st { };
        // With stat the link would be followed and the S_ISLNK refusal below could not trigger.
        if (::lstat(dot_git.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return make_error("dépôt refusé : " + dot_git.string() + " est un lien");
            if (S_ISDIR(st.st_mode)) {
                // The view below gives `.git` as both git dir and common dir, which holds only
                // when no `commondir` names another folder, so that is checked first.
                TRY(refuse_commondir(dot_git));
                return GitView { at, dot_git, dot_git };
            }
            if (!S_ISREG(st.st_mode))
                return make_error("dépôt git illisible : " + dot_git.string());
            auto git_dir = TRY(named_folder(dot_git, "gitdir:", at));
            // Without a `commondir` the named folder is its own common dir. With one, as in a
            // linked worktree, /r/.git/worktrees/x holding "../.." gives /r/.git.
            auto common = git_dir;
            if (present(git_dir / "commondir")) {
                common = TRY(named_folder(git_dir / "commondir", "", git_dir));
                // One hop is followed: the common dir may not send git on to yet another folder.
                TRY(refuse_commondir(common));
            }
            return GitView { at, git_dir, common };
        }
        // The root is its own parent, which ends the climb.
        if (at == at.parent_path())
            return make_error("pas un dépôt git : " + start.string());
    }
}

// GIT_ALLOW_PROTOCOL takes precedence over the protocol settings in configuration, so `allowed`
// decides alone which transports git may use.
std::vector<std::pair<std::string, std::string>> git_view_env(GitView const& view, std::string_view allowed)
{
    std::vector<std::pair<std::string, std::string>> out { { "GIT_DIR", view.git_dir.string() },
        { "GIT_COMMON_DIR", view.common_dir.string() }, { "GIT_WORK_TREE", view.work_tree.string() },
        { "GIT_ALLOW_PROTOCOL", std::string(allowed) } };
    auto files = git_config_files();
    // git_view_env_removed names the same two configuration variables, so the removals have to be
    // applied before these values are set, or the values are lost.
    if (files.global)
        out.emplace_back("GIT_CONFIG_GLOBAL", files.global->string());
    if (files.system)
        out.emplace_back("GIT_CONFIG_SYSTEM", files.system->string());
    return out;
}

// Each name would pull part of git's work away from the pinned view: another index or object
// store, settings passed through the environment, or other folders for git's own programs and
// templates.
std::vector<std::string> git_view_env_removed()
{
    return { "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE",
        "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_EXEC_PATH", "GIT_TEMPLATE_DIR",
        "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM" };
}

namespace {

    // Unset or relative gives nothing; an absolute path that cannot be resolved gives /dev/null.
    // Were it nothing too, git_view_env would leave the variable out and git would read its
    // default file instead.
    std::optional<fs::path> resolved_config_file(char const* variable)
    {
        char const* value = std::getenv(variable);
        if (!value)
            return std::nullopt;
        fs::path named(value);
        if (named.is_relative())
            return std::nullopt;
        std::error_code ec;
        auto real = fs::canonical(named, ec);
        return ec ? fs::path("/dev/null") : real;
    }

    // `  "/opt/hooks" ` gives /opt/hooks: blanks go first, then one pair of quotes, so blanks
    // inside the quotes stay.
    std::string trimmed_value(std::string_view text)
    {
        auto first = text.find_first_not_of(" \t");
        auto last = text.find_last_not_of(" \t\r");
        if (first == std::string_view::npos)
            return {};
        text = text.substr(first, last - first + 1);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        return std::string(text);
    }

    // A path as git takes it from a setting: "~/" in the home, a relative one beside `file`.
    std::optional<fs::path> setting_path(std::string const& value, fs::path const& file)
    {
        if (value.starts_with("~/")) {
            char const* home = std::getenv("HOME");
            if (!home)
                return std::nullopt;
            return fs::path(home) / value.substr(2);
        }
        // `inc/a` set in /etc/gitconfig gives /etc/inc/a.
        fs::path named(value);
        return named.is_relative() ? file.parent_path() / named : named;
    }

    // Settings that name a program git runs, or the hooks folder it runs them from.
    bool names_a_program(std::string const& section, std::string const& key)
    {
        // The comparison is with lower-case names, so the caller lowers section and key first.
        return (section == "core" && (key == "hookspath" || key == "fsmonitor" || key == "sshcommand" || key == "askpass"))
            || (section == "credential" && key == "helper") || (section == "gpg" && key == "program");
    }

    // `file`, the files it includes (include.path, includeIf.<condition>.path, whatever the
    // condition) and the programs and hooks folder its settings name by an absolute path.
    void add_with_includes(fs::path const& file, std::vector<fs::path>& out, int depth)
    {
        std::error_code ec;
        // weakly_canonical accepts a path whose end does not exist, so a file that is not there
        // yet is listed too.
        auto real = fs::weakly_canonical(file, ec);
        if (ec || std::find(out.begin(), out.end(), real) != out.end())
            return;
        // Listed before it is read: a file that includes itself, directly or through others, is
        // then found in `out` and the recursion stops.
        out.push_back(real);
        // Files at depths 0 to 4 are read; one at depth 5 is listed without following its
        // includes.
        if (depth > 4 || !fs::is_regular_file(real, ec))
            return;
        std::ifstream in(real);
        std::string section;
        std::string line;
        auto lower = [](std::string text) {
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
            return text;
        };
        // At most 10,000 lines of a file are read, which bounds the work on a huge one.
        for (int lines = 0; lines < 10'000 && std::getline(in, line); ++lines) {
            auto text = std::string_view(line);
            auto start = text.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                continue;
            text.remove_prefix(start);
            if (text.front() == '[') {
                // `[includeIf "gitdir:~/w/"]` stops at the blank and gives "includeif": the
                // condition or subsection is dropped, so settings under any of them count.
                auto end = text.find_first_of(" \t\"].");
                section = lower(std::string(text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1)));
                continue;
            }
            auto eq = text.find('=');
            if (eq == std::string_view::npos)
                continue;
            // git ignores case in section and key names, so they are lowered; the value keeps its
            // case because it may be a path.
            auto key = lower(trimmed_value(text.substr(0, eq)));
            auto value = trimmed_value(text.substr(eq + 1));
            if (value.empty())
                continue;
            // An included file is read in turn, while a program is merely listed, by the first
            // word of its value: `/usr/bin/tool --flag` gives /usr/bin/tool.
            if ((section == "include" || section == "includeif") && key == "path") {
                if (auto included = setting_path(value, real))
                    add_with_includes(*included, out, depth + 1);
            } else if (names_a_program(section, key) && (value.front() == '/' || value.starts_with("~/"))) {
                // A shell snippet ("!…") or a bare name found on PATH names no file of its own here.
                if (auto program = setting_path(value.substr(0, value.find_first_of(" \t")), real))
                    if (auto at = fs::weakly_canonical(*program, ec); !ec && std::find(out.begin(), out.end(), at) == out.end())
                        out.push_back(at);
            }
        }
    }

} // namespace

GitConfigFiles git_config_files()
{
    // Once for each value the variables hold: the app's own never change, tests set others.
    static std::mutex mutex;
    static std::map<std::string, GitConfigFiles> resolved;
    // The "=" tells a set variable from an unset one, and the NUL tells global from system: only
    // global set to /a gives "=/a\0", only system gives "\0=/a".
    auto value = [](char const* name) { char const* v = std::getenv(name); return v ? "=" + std::string(v) : std::string(); };
    auto key = value("GIT_CONFIG_GLOBAL") + '\0' + value("GIT_CONFIG_SYSTEM");
    std::lock_guard lock(mutex);
    auto it = resolved.find(key);
    // Resolved while the lock is held, so once per key. The entry then stays for the life of the
    // process, even if a link on the path changes later.
    if (it == resolved.end())
        it = resolved.emplace(key, GitConfigFiles { resolved_config_file("GIT_CONFIG_GLOBAL"), resolved_config_file("GIT_CONFIG_SYSTEM") }).first;
    return it->second;
}

std::vector<fs::path> git_user_config_files()
{
    std::vector<fs::path> named;
    auto files = git_config_files();
    // /dev/null holds no settings to follow, so it is left out of the list.
    for (auto const& file : { files.global, files.system })
        if (file && *file != "/dev/null")
            named.push_back(*file);
    // The default files are listed even when the variables name others, so the result covers git
    // runs with and without those variables.
    if (char const* home = std::getenv("HOME"); home && *home == '/')
        named.push_back(fs::path(home) / ".gitconfig");
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        named.push_back(fs::path(xdg) / "git" / "config");
    else if (char const* home = std::getenv("HOME"); home && *home == '/')
        named.push_back(fs::path(home) / ".config" / "git" / "config");
    named.push_back("/etc/gitconfig");
    // All starting files share one `out`, so a file reached by several routes appears once, where
    // it was first met.
    std::vector<fs::path> out;
    for (auto const& file : named)
        add_with_includes(file, out, 0);
    return out;
}

// git takes `-c` as an option of its own, so these go before the subcommand. /dev/null is no
// folder, so git finds no hook there, and the other settings keep it from an fsmonitor program and
// from entering submodules.
std::vector<std::string> git_safe_settings()
{
    return { "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "-c", "submodule.recurse=false", "-c",
        "diff.ignoreSubmodules=all", "-c", "fetch.recurseSubmodules=false", "-c", "push.recurseSubmodules=no" };
}

// For "https" the result is the general refusal, a refusal for each of the ten other names, then
// protocol.https.allow=always.
std::vector<std::string> git_protocol_overrides(std::string_view allowed)
{
    std::vector<std::string> out { "-c", "protocol.allow=never" };
    for (std::string_view name : k_transports)
        if (name != allowed)
            out.insert(out.end(), { "-c", "protocol." + std::string(name) + ".allow=never" });
    // An empty `allowed` leaves every transport refused.
    if (!allowed.empty())
        out.insert(out.end(), { "-c", "protocol." + std::string(allowed) + ".allow=always" });
    return out;
}

} // namespace zv::tools
