/*
 * Decides whether a tool call may write where it wants to: the answer is a default verdict, a
 * denial with a French explanation, or a bypass granted by a token file. worktree_guard_decide
 * drives the rest. guard_subject reduces the arguments to a command or a path; a command goes to
 * analyse_bash_command, while a path is normalised and tested against the bypass folder, the
 * .claude/worktrees prefix and the enclosing main checkout. A refusal that can be lifted is then
 * held against the tokens, and stands if none applies. Environment, clock and file system are read
 * anew on each call.
 */
#include <tools/shell/bash_analysis.hpp>
#include <tools/shell/bash_command.hpp>
#include <tools/shell/guard_subject.hpp>
#include <tools/shell/worktree_guard.hpp>

#include <core/paths.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/stat.h>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    // Keeps an unset variable (nullopt) apart from one set to the empty string, so that each
    // caller decides what empty means: guard_dot_folder passes over it.
    std::optional<std::string> env_text(char const* name)
    {
        char const* v = std::getenv(name);
        if (!v)
            return std::nullopt;
        return std::string(v);
    }

    // For messages only: file names may be any bytes, and the lossy conversion can change them, so
    // its result must not be used to open or compare a path.
    std::string path_text(fs::path const& p) { return utf8_lossy(p.native()); }

    // Written as ASCII ranges, so that the locale has no say. build_refusal_message prints this
    // same set to the user; change the two together.
    bool is_token_char(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '/' || c == '-';
    }

    // Group 1 of the first match of `key` followed by three or more token characters.
    std::optional<std::string> first_statement(std::string_view text, std::string_view key)
    {
        // A value that is too short doesn't end the search. In "ke_main_ok=ab ke_main_ok=fix-42"
        // the first value has two characters and is skipped, and the second gives "fix-42". The
        // value stops at the first character outside the set, such as a space or a line end.
        for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
            size_t begin = at + key.size();
            size_t end = begin;
            while (end < text.size() && is_token_char(text[end]))
                ++end;
            if (end - begin >= 3)
                return std::string(text.substr(begin, end - begin));
        }
        return std::nullopt;
    }

    // Tokens are a few lines written by the user; anything larger is no token.
    constexpr std::uintmax_t k_token_max_bytes = 1 << 20;

    // The size is asked for before a byte is read, so a huge file costs no memory. A missing,
    // oversized or unreadable file gives nullopt, which find_bypass_motif treats as no token.
    std::optional<std::string> read_small_file(fs::path const& path)
    {
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        if (ec || size > k_token_max_bytes)
            return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        return bytes;
    }

    // The last dot decides and a leading one doesn't count: "a.b.token" passes, "a.token.bak" and
    // ".token" don't.
    bool has_token_extension(std::string const& name)
    {
        auto dot = name.rfind('.');
        return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "token";
    }

    // 128 bits because the TTL is any 64-bit number of seconds: multiplied by 10^9 it may pass
    // 2^64, but stays far below 2^127.
    __int128 to_ns(struct timespec const& t) { return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

} // namespace

// Text that doesn't parse gives the same default as an unset variable, so a typing slip in the
// setting never makes the decision fail.
uint64_t parse_bypass_ttl(std::optional<std::string> const& text)
{
    return text ? parse_u64_decimal(*text).value_or(k_default_bypass_ttl_s) : k_default_bypass_ttl_s;
}

// KELVRA_HOME is taken as the folder itself, with no ".kelvra" added; only the home directory gets
// that suffix. With neither, the path is relative to the current directory, which is why
// lies_in_bypass_folder makes its arguments absolute.
fs::path guard_dot_folder()
{
    if (auto home = env_text("KELVRA_HOME"); home && !home->empty())
        return *home;
    if (auto home = find_home_dir())
        return *home / ".kelvra";
    return ".kelvra";
}

// The name "guard-bypass" is spelt out again in worktree_guard_decide and find_bypass_motif. The
// three must agree, or the folder that is protected and the one read for tokens would differ.
fs::path guard_bypass_folder() { return guard_dot_folder() / "guard-bypass"; }

// Works on the text alone, so the path need not exist and links are not followed. "/a/./b//../c/"
// becomes "/a/c": the dot and the trailing empty part are dropped, and ".." removes "b".
fs::path normalise_lexically(fs::path const& path)
{
    fs::path out = path.root_path();
    std::vector<fs::path> names;
    for (auto const& part : path.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // At the root ".." has nothing to remove and is dropped, as the system itself does:
            // "/../x" is "/x".
            if (!names.empty())
                names.pop_back();
            continue;
        }
        names.push_back(part);
    }
    for (auto const& n : names)
        out /= n;
    return out;
}

std::optional<fs::path> resolve_tool_path(
    std::string_view path, std::optional<std::string> const& cwd, std::optional<fs::path> const& home)
{
    if (path.empty())
        return std::nullopt;
    // Poses as an edit_file call, so that a path found elsewhere follows the very rules of
    // guard_subject for a real call's path, working directory and home included.
    GuardArgs args { .tool = "edit_file", .path = std::string(path), .command = {}, .cwd = cwd, .conv_id = {} };
    auto subject = guard_subject(args, home);
    if (!subject)
        return std::nullopt;
    return normalise_lexically(subject->text);
}

// Compares whole path parts, not text: "/r/.claude/worktrees/is-1/a.c" gives "/r", while
// "/r/.claude/worktrees-old/a.c" gives nothing. The first pair from the left wins, so a worktree
// nested in another yields the outermost repository. Pass a normalised path, since a ".." after
// the pair would not be seen as leaving it.
std::optional<fs::path> worktree_prefix(fs::path const& path)
{
    std::vector<fs::path> parts(path.begin(), path.end());
    // Written with i + 1 because size() - 1 would wrap round for an empty path.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == ".claude" && parts[i + 1] == "worktrees") {
            fs::path prefix;
            for (size_t j = 0; j < i; ++j)
                prefix /= parts[j];
            return prefix;
        }
    }
    return std::nullopt;
}

// Both marks are required: the worktree folder, and the script that the refusal tells the user to
// run. With the error_code overloads a folder that can't be read counts as no root instead of
// throwing.
bool is_isolated_repo_root(fs::path const& folder)
{
    std::error_code ec;
    return fs::is_directory(folder / ".claude" / "worktrees", ec)
        && fs::is_regular_file(folder / "scripts" / "uifx-init.sh", ec);
}

std::optional<fs::path> find_main_checkout_root(fs::path const& path)
{
    // Inside a worktree the text already names the repository, so nothing is climbed; if that
    // folder lacks the marks, no other ancestor is tried.
    if (auto prefix = worktree_prefix(path))
        return is_isolated_repo_root(*prefix) ? prefix : std::nullopt;
    std::error_code ec;
    fs::path folder = path;
    // The target may not exist yet. For "/r/src/new/a.c" with "new" missing, the walk starts at
    // "/r/src/new", finds no marks there or in "/r/src", and returns "/r" if it has them.
    if (!fs::is_directory(path, ec)) {
        folder = path.parent_path();
        if (folder.empty() || folder == path)
            return std::nullopt;
    }
    for (;;) {
        if (is_isolated_repo_root(folder))
            return folder;
        auto parent = folder.parent_path();
        // The parent of "/" is "/" itself and a relative path ends in an empty one; without both
        // tests the loop would not end.
        if (parent.empty() || parent == folder)
            return std::nullopt;
        folder = parent;
    }
}

// Three outcomes: nothing set for a word that is neither absolute nor under "~"; resolved alone
// for a path in a worktree or outside any isolated repository; resolved and root for a path in a
// main checkout. "~/x" counts only when home is known, and "~bob/x" never does.
PathClass classify_path_token(
    std::string_view word, std::optional<std::string> const& cwd, std::optional<fs::path> const& home)
{
    PathClass out;
    bool tilde = home && (word == "~" || word.starts_with("~/"));
    if (!tilde && !word.starts_with('/'))
        return out;
    auto resolved = resolve_tool_path(word, cwd, home);
    if (!resolved)
        return out;
    out.resolved = *resolved;
    // Must come before the search for a root: find_main_checkout_root returns the main root for a
    // worktree path too, which would mark the permitted place as forbidden.
    if (worktree_prefix(*resolved))
        return out;
    out.root = find_main_checkout_root(*resolved);
    return out;
}

// Newest by the folder's own modification time, which moves when an entry directly in it is added
// or removed, not when a deeper file is edited. It only feeds the suggestion in the refusal.
std::optional<fs::path> newest_isolation_worktree(fs::path const& root)
{
    std::error_code ec;
    fs::directory_iterator it(root / ".claude" / "worktrees", ec);
    if (ec)
        return std::nullopt;
    std::optional<fs::path> best;
    fs::file_time_type best_time {};
    // increment sets ec afresh, so a failed query on one entry skips that entry alone, while a
    // failure of the listing itself ends the loop with the best found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (!utf8_lossy(it->path().filename().native()).starts_with("is-") || !it->is_directory(ec))
            continue;
        auto time = it->last_write_time(ec);
        if (ec)
            continue;
        if (!best || time > best_time) {
            best = it->path();
            best_time = time;
        }
    }
    return best;
}

std::string build_refusal_message(std::string_view tool, fs::path const& target, fs::path const& root,
    std::optional<std::string> const& heuristic, bool shell, uint64_t ttl)
{
    auto root_text = path_text(root);
    std::vector<std::string> lines;
    lines.push_back(fmt::format(
        "🛑 [worktree_write_guard] {} BLOQUÉ — écriture dans le checkout PRINCIPAL d'un repo à isolation worktree.", tool));
    lines.push_back(fmt::format("   {} : {}", shell ? "commande visant" : "demandé", path_text(target)));
    lines.push_back("   racine du checkout détectée : " + root_text);
    lines.push_back("   (= main, HORS .claude/worktrees/)");
    if (heuristic)
        lines.push_back("   heuristique Bash déclenchée : " + *heuristic);
    lines.push_back("");
    lines.push_back("   Règle : la convention d'isolation de ce repo (voir son CLAUDE.md,");
    lines.push_back("   ex. K.Elvra.Desktop) interdit toute écriture dans le checkout");
    lines.push_back("   principal — et elle s'applique MÊME depuis une session rootée dans");
    lines.push_back("   un AUTRE repo (c'est le cas d'usage principal de ce guard global).");
    lines.push_back("");
    lines.push_back("✅ Deux sorties légitimes :");
    lines.push_back("   (a) Travailler dans un worktree d'isolation :");
    lines.push_back("       cd " + root_text + " && bash scripts/uifx-init.sh <id8> <sujet>");
    if (auto newest = newest_isolation_worktree(root)) {
        fs::path under = *newest;
        if (shell) {
            lines.push_back("       puis écris sous : " + path_text(*newest) + "/…");
        } else {
            // Shows the same place inside the worktree: with root "/r" and target "/r/src/a.c",
            // the suggestion ends in "/src/a.c". A target outside the root keeps only its file
            // name, and the root itself ("." here) adds nothing.
            auto rel = target.lexically_relative(root);
            bool inside = !rel.empty() && *rel.begin() != "..";
            fs::path tail = inside ? rel : target.filename();
            if (!tail.empty() && tail != ".")
                under /= tail;
            lines.push_back("       puis écris sous : " + path_text(under));
        }
        lines.push_back("       (worktree le plus récent détecté : " + path_text(*newest) + ")");
    } else {
        lines.push_back("       puis écris sous " + path_text(root / ".claude" / "worktrees") + "/<worktree>/…");
    }
    lines.push_back("   (b) Si la modif appartient à une session Desktop existante,");
    lines.push_back("       délègue-la / reprends-la là-bas.");
    lines.push_back("");
    // The doubled braces print as "{3,}", the minimum length that first_statement enforces.
    lines.push_back(fmt::format("🔓 Bypass conscient (autorisation expresse, TTL {}s, motif [A-Za-z0-9._/-]{{3,}}) :", ttl));
    lines.push_back("   Le refus final ajoute la commande exacte, liée à CETTE conversation.");
    lines.push_back(shell ? std::string("   puis relance la commande.") : fmt::format("   puis refais le {}.", tool));
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
}

// The text is compared first, which needs nothing on disk; the links are resolved only when that
// finds nothing.
bool lies_in_bypass_folder(fs::path const& path, fs::path const& folder)
{
    auto lexical = normalise_lexically(fs::absolute(path));
    auto lexical_folder = normalise_lexically(fs::absolute(folder));
    if (is_within_folder(lexical, lexical_folder))
        return true;
    // A link elsewhere may lead into it.
    std::error_code ec;
    // weakly_canonical resolves the part that exists and keeps the rest, so a file about to be
    // created through a link is judged by where it would land. The folder is resolved as well,
    // since home may itself be reached through a link.
    auto real = fs::weakly_canonical(lexical, ec);
    if (ec)
        return false;
    auto real_folder = fs::weakly_canonical(lexical_folder, ec);
    return !ec && is_within_folder(real, real_folder);
}

std::string bypass_folder_refusal(std::string_view tool, fs::path const& folder)
{
    return fmt::format("🛑 [worktree_write_guard] {} BLOQUÉ — écriture dans le dossier des jetons de bypass ({}) : "
                       "seul l'utilisateur pose un jeton, depuis son propre terminal.",
        tool, path_text(folder));
}

// Among the tokens that apply, the most recently modified one supplies the motif. Name and age are
// tested before the content is read. "ke-hotfix.token" applies to any conversation; another token
// must name this one, so without a conv_id only the hotfix file can count.
std::optional<std::string> find_bypass_motif(
    fs::path const& dot_folder, std::optional<std::string> const& conv_id, uint64_t ttl)
{
    std::error_code ec;
    fs::directory_iterator it(dot_folder / "guard-bypass", ec);
    if (ec)
        return std::nullopt;
    struct timespec now { };
    ::clock_gettime(CLOCK_REALTIME, &now);
    __int128 now_ns = to_ns(now);
    __int128 ttl_ns = static_cast<__int128>(ttl) * 1'000'000'000;
    std::optional<std::string> best;
    __int128 best_mtime = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto name = it->path().filename().string();
        if (!has_token_extension(name))
            continue;
        struct stat st { };
        if (::stat(it->path().c_str(), &st) != 0)
            continue;
        __int128 mtime = to_ns(st.st_mtim);
        // An age equal to the TTL still counts: with 600 s, a token is dropped one nanosecond
        // after the 600th second.
        if (mtime <= now_ns && now_ns - mtime > ttl_ns)
            continue;
        auto text = read_small_file(it->path());
        if (!text || !is_valid_utf8(*text))
            continue;
        auto motif = first_statement(*text, "ke_main_ok=");
        if (!motif)
            continue;
        bool applies = name == "ke-hotfix.token";
        if (!applies && conv_id) {
            auto session = first_statement(*text, "ke_guard_session=");
            // first_statement stops at the first character outside its set, so an id such as
            // "abc:d" is read as "abc" and cannot match.
            applies = session && *session == *conv_id;
        }
        if (!applies)
            continue;
        if (!best || mtime > best_mtime) {
            best = motif;
            best_mtime = mtime;
        }
    }
    return best;
}

Result<GuardVerdict> worktree_guard_decide(GuardArgs const& args)
{
    auto home = find_home_dir();
    auto subject = guard_subject(args, home);
    if (!subject)
        return GuardVerdict {};
    auto dot = guard_dot_folder();
    auto bypass_folder = dot / "guard-bypass";
    uint64_t ttl = parse_bypass_ttl(env_text("KELVRA_GUARD_BYPASS_TTL_S"));

    std::optional<std::string> refusal;
    if (subject->kind == GuardSubject::Kind::command) {
        auto hit = TRY(analyse_bash_command(subject->text, subject->cwd, home, ttl, bypass_folder));
        if (!hit)
            return GuardVerdict {};
        // Returned before the tokens are looked at: no motif lifts this kind of refusal.
        if (!hit->bypassable)
            return GuardVerdict { GuardDecision::deny, hit->text };
        refusal = hit->text;
    } else {
        auto target = normalise_lexically(subject->text);
        // Comes first and returns at once, so that neither a worktree path nor an existing token
        // can open the folder in which tokens are kept.
        if (lies_in_bypass_folder(target, bypass_folder))
            return GuardVerdict { GuardDecision::deny, bypass_folder_refusal(args.tool, bypass_folder) };
        if (worktree_prefix(target))
            return GuardVerdict {};
        auto root = find_main_checkout_root(target);
        if (!root)
            return GuardVerdict {};
        refusal = build_refusal_message(args.tool, target, *root, std::nullopt, false, ttl);
    }

    // Reached only with refusal set, since the other branches have returned; a write that raises
    // no objection never reads the token folder.
    if (auto motif = find_bypass_motif(dot, args.conv_id, ttl))
        return GuardVerdict { GuardDecision::bypass,
            fmt::format("🔓 [worktree_write_guard] Bypass actif : motif='{}' — écriture dans le checkout principal "
                        "autorisée (autorisation expresse, TTL {}s).",
                *motif, ttl) };
    if (auto offer = bypass_offer(args.conv_id))
        *refusal += *offer;
    return GuardVerdict { GuardDecision::deny, std::move(refusal) };
}

} // namespace zv::tools
