/*
 * Turns the text of one claude command into a line of literal words for bash and runs it.
 * exec_claude_cli checks the toggle and the project folder, has find_program locate the program,
 * and passes both text and path to build_claude_command. That one splits the text, checks the
 * words against fixed lists, puts its own options in front and quotes every word again. Failures
 * travel back as Result errors, and those from locating or building carry the "claude_cli_refused:
 * " prefix. The only state kept between calls is the cached locale.
 */
#include <tools/shell/bash_command.hpp>
#include <tools/shell/claude_cli.hpp>
#include <tools/shell/exec.hpp>
#include <tools/shell/worktree_guard.hpp>

#include <core/paths.hpp>
#include <core/utf8.hpp>
#include <unsafe_bash/store.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    // Unicode classes from the C library's own UTF-8 tables.
    locale_t unicode_locale()
    {
        // Made once, on the first call, and kept for the life of the process. If the C library has
        // no such locale the null result is kept too, which is why both users test it before
        // calling an _l function.
        static locale_t loc = ::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return loc;
    }

    // Lists the Unicode White_Space characters by hand, so trimming works the same with or without
    // a locale.
    bool is_unicode_space(char32_t c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
            || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
            || c == 0x3000;
    }

    bool is_unicode_alnum(char32_t c)
    {
        // ASCII is settled without the locale. Above it, a null locale makes every character count
        // as not alphanumeric, so an unquoted accented letter would then be refused while a quoted
        // one still passes.
        if (c < 0x80)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        auto loc = unicode_locale();
        return loc && ::iswalnum_l(static_cast<wint_t>(c), loc);
    }

    // Marks characters that attach to the one before them. Only debug_escaped asks, so the table
    // affects how a refused character is shown, not whether it is refused. Both ends of a range
    // are included.
    bool extends_grapheme(char32_t c)
    {
        static constexpr std::array<std::pair<char32_t, char32_t>, 22> ranges { {
            { 0x0300, 0x036F }, { 0x0483, 0x0489 }, { 0x0591, 0x05BD }, { 0x0610, 0x061A }, { 0x064B, 0x065F },
            { 0x0670, 0x0670 }, { 0x06D6, 0x06DC }, { 0x0900, 0x0903 }, { 0x093A, 0x094F }, { 0x0E31, 0x0E31 },
            { 0x0E34, 0x0E3A }, { 0x0E47, 0x0E4E }, { 0x1AB0, 0x1AFF }, { 0x1DC0, 0x1DFF }, { 0x200C, 0x200C },
            { 0x20D0, 0x20FF }, { 0x302A, 0x302F }, { 0x3099, 0x309A }, { 0xFE00, 0xFE0F }, { 0xFE20, 0xFE2F },
            { 0x1F3FB, 0x1F3FF }, { 0xE0020, 0xE01EF },
        } };
        for (auto [lo, hi] : ranges)
            if (c >= lo && c <= hi)
                return true;
        return false;
    }

    bool is_printable(char32_t c)
    {
        if (c < 0x20 || c == 0x7F)
            return false;
        // From here on c is 0x80 or above.
        if (c < 0x7F)
            return true;
        // Spaces other than the plain one, and the invisible format characters.
        if (is_unicode_space(c) || c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
            || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF)
            return false;
        auto loc = unicode_locale();
        return loc && ::iswprint_l(static_cast<wint_t>(c), loc);
    }

    // Spells a refused character so that it is visible in the error message; `bytes` must be the
    // UTF-8 spelling of c.
    std::string debug_escaped(char32_t c, std::string_view bytes)
    {
        switch (c) {
        case 0:
            return "\\0";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\\':
            return "\\\\";
        default:
            break;
        }
        if (!is_printable(c) || extends_grapheme(c))
            return fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        return std::string(bytes);
    }

    // Returns a view into `text`, so the caller's buffer must outlive it. The offsets come from
    // pointer differences, which holds only while utf8_characters yields views into that same
    // buffer.
    std::string_view trim_unicode_space(std::string_view text)
    {
        auto chars = utf8_characters(text);
        size_t first = 0, last = chars.size();
        auto space = [&](std::string_view ch) {
            size_t i = 0;
            return is_unicode_space(decode_utf8_lenient(ch, i));
        };
        while (first < last && space(chars[first]))
            ++first;
        while (last > first && space(chars[last - 1]))
            --last;
        // Empty or all-space text ends here; with last at 0, the index last - 1 below would wrap
        // around.
        if (first == last)
            return {};
        auto begin = static_cast<size_t>(chars[first].data() - text.data());
        auto end = static_cast<size_t>(chars[last - 1].data() + chars[last - 1].size() - text.data());
        return text.substr(begin, end - begin);
    }

    constexpr std::array k_claude_tools = { "Read", "Grep", "Glob", "Edit", "Write" };
    // Each of these takes a value, either as the next word or after an equals sign. An option
    // missing here is refused by check_claude_words unless that function names it itself.
    constexpr std::array k_claude_value_options = { "--model", "--tools", "--effort", "--max-turns", "--json-schema",
        "--output-format", "--system-prompt", "--max-budget-usd", "--fallback-model", "--append-system-prompt" };

    template<size_t N> bool one_of(std::string_view word, std::array<char const*, N> const& list)
    {
        for (auto const* item : list)
            if (word == item)
                return true;
        return false;
    }

    std::string refused(std::string const& text) { return "claude_cli_refused: " + text; }

} // namespace

// Splits the way a shell would for plain words and quotes, and fails on everything else. Quoted
// and bare pieces that touch form one word: a'b c'd gives "ab cd". Empty text gives an empty list,
// not an error.
Result<std::vector<std::string>> split_simple_command(std::string_view text)
{
    auto body = trim_unicode_space(text);
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() so that a bare pair of quotes still yields an empty word.
    bool in_word = false;
    size_t i = 0;
    while (i < body.size()) {
        size_t at = i;
        // Decoding moves i past the character, so the span from `at` to i is its exact spelling
        // and is copied without being encoded again.
        char32_t c = decode_utf8_lenient(body, i);
        auto bytes = body.substr(at, i - at);
        // A line break is not a separator: inside the command it reaches the refusal at the end,
        // while at either edge the trim has already removed it.
        if (c == ' ' || c == '\t') {
            if (in_word) {
                words.push_back(std::move(word));
                // A moved-from string has no specified content, so it is cleared before reuse.
                word.clear();
                in_word = false;
            }
        } else if (c == '\'') {
            // Nothing is special between apostrophes, so the text is taken up to the next one. A
            // byte search is enough, because an ASCII byte never occurs inside a longer UTF-8
            // sequence.
            auto close = body.find('\'', i);
            if (close == std::string_view::npos)
                return make_error("apostrophe non fermée");
            word.append(body.substr(i, close - i));
            i = close + 1;
            in_word = true;
        } else if (c == '"') {
            for (;;) {
                if (i >= body.size())
                    return make_error("guillemet non fermé");
                size_t inner_at = i;
                char32_t inner = decode_utf8_lenient(body, i);
                if (inner == '"')
                    break;
                // Bash can give these four a meaning even inside double quotes. Refusing them
                // means the text kept here is what the quotes literally hold.
                if (inner == '$' || inner == '`' || inner == '\\' || inner == '!')
                    return make_error(fmt::format(
                        "« {} » entre guillemets doubles : utiliser des apostrophes simples", static_cast<char>(inner)));
                word.append(body.substr(inner_at, i - inner_at));
            }
            in_word = true;
        } else if (is_unicode_alnum(c)
            || (c < 0x80 && std::string_view("_-./=:,@+%").find(static_cast<char>(c)) != std::string_view::npos)) {
            word.append(bytes);
            in_word = true;
        } else {
            return make_error("syntaxe shell « " + debug_escaped(c, bytes)
                + " » non admise : une seule commande simple, sans pipe ni redirection");
        }
    }
    // The last word has no separator after it to push it.
    if (in_word)
        words.push_back(std::move(word));
    return words;
}

// Makes each word literal for bash. An apostrophe closes the quotes, is added escaped, and opens
// them again: it's becomes 'it'\''s'. An empty word becomes a pair of quotes and so keeps its
// place.
std::vector<std::string> quote_words(std::vector<std::string> const& words)
{
    std::vector<std::string> out;
    out.reserve(words.size());
    for (auto const& w : words) {
        std::string q = "'";
        for (char c : w) {
            if (c == '\'')
                q += "'\\''";
            else
                q += c;
        }
        q += '\'';
        out.push_back(std::move(q));
    }
    return out;
}

// Returns the first executable regular file called `name`, looking through PATH, then the home
// folders, then the fixed ones. One that really lies inside the project is passed over and the
// search goes on. The path returned is the one found, with its symbolic links unresolved.
std::optional<fs::path> find_program(fs::path const& project, std::string_view name)
{
    std::error_code ec;
    fs::path root = fs::canonical(project, ec);
    if (ec)
        root = project;
    std::vector<fs::path> folders;
    if (char const* path = std::getenv("PATH")) {
        std::string_view rest = path;
        for (;;) {
            auto colon = rest.find(':');
            // With no colon left, substr takes the whole remainder, so the last entry is handled
            // before the loop ends.
            auto entry = rest.substr(0, colon);
            // An empty or relative entry would name a folder of wherever the app was started.
            if (!entry.empty() && entry.front() == '/')
                folders.emplace_back(entry);
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (auto home = find_home_dir()) {
        folders.push_back(*home / ".local" / "bin");
        folders.push_back(*home / ".claude" / "local");
    }
    for (char const* fixed : { "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin" })
        folders.emplace_back(fixed);
    for (auto const& folder : folders) {
        auto candidate = folder / name;
        if (!fs::is_regular_file(candidate, ec) || ::access(candidate.c_str(), X_OK) != 0)
            continue;
        // Links are resolved before the comparison, so a link in a PATH folder that points into
        // the project is skipped too.
        auto real = fs::canonical(candidate, ec);
        if (ec || is_within_folder(real, root))
            continue;
        return candidate;
    }
    return std::nullopt;
}

// Accepts three forms: the version, the login status, and a single -p request. `writes` is set
// when --tools names Edit or Write; prompt_mode is set only for a request.
Result<ClaudeWords> check_claude_words(std::vector<std::string> const& words)
{
    if (words.empty())
        return make_error("session interactive impossible : utiliser claude -p '<demande>'");
    if (words.size() == 1 && (words[0] == "-v" || words[0] == "--version"))
        return ClaudeWords {};
    if (words.size() >= 2 && words[0] == "auth" && words[1] == "status") {
        bool plain = true;
        for (size_t i = 2; i < words.size(); ++i)
            plain = plain && (words[i] == "--json" || words[i] == "--text");
        // With any other extra word the check falls through, where "auth" and "status" count as
        // two positionals and the line is refused.
        if (plain)
            return ClaudeWords {};
    }
    ClaudeWords out;
    int requests = 0, positionals = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        auto const& word = words[i];
        std::string name = word;
        std::optional<std::string> inline_value;
        // Only the first equals sign cuts, so --model=a=b gives the name --model and the value
        // a=b. For other words `name` stays the whole word.
        if (auto eq = word.find('='); word.starts_with("--") && eq != std::string::npos && eq >= 2) {
            name = word.substr(0, eq);
            inline_value = word.substr(eq + 1);
        }
        if (word == "-p" || word == "--print") {
            ++requests;
            continue;
        }
        if (word == "--verbose" || word == "--no-session-persistence")
            continue;
        if (one_of(name, k_claude_value_options)) {
            std::string value;
            if (inline_value) {
                value = *inline_value;
            } else {
                if (i + 1 >= words.size())
                    return make_error(name + " sans valeur");
                // Steps over the value, so it is not counted as a positional.
                value = words[++i];
            }
            if (name == "--tools") {
                size_t start = 0;
                // Commas and spaces both separate, and empty pieces are skipped: "Read, Edit"
                // gives Read, an empty piece and Edit, and sets `writes`. Names must match in
                // case.
                while (start <= value.size()) {
                    auto cut = value.find_first_of(", ", start);
                    auto piece = value.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
                    if (!piece.empty()) {
                        if (!one_of(piece, k_claude_tools))
                            return make_error("outil « " + piece + " » non admis (admis : Read, Grep, Glob, Edit, Write)");
                        out.writes = out.writes || piece == "Edit" || piece == "Write";
                    }
                    if (cut == std::string::npos)
                        break;
                    start = cut + 1;
                }
            }
            continue;
        }
        // Quotes are gone by now, so a request that itself begins with a hyphen is refused here as
        // well.
        if (word.starts_with('-'))
            return make_error("option « " + name + " » non admise");
        ++positionals;
    }
    if (requests != 1)
        return make_error("forme admise : claude -p '<demande>', claude auth status, claude --version");
    if (positionals > 1)
        return make_error("une seule demande entre apostrophes après -p");
    out.prompt_mode = true;
    return out;
}

// Replaces the leading word with the program's path and puts the fixed options before the
// caller's. For claude -p 'a b' the words are the path, --restricted, --strict-mcp-config,
// --permission-prompts, none, -p and "a b", each in apostrophes.
Result<ClaudeLine> build_claude_command(std::string_view command, fs::path const& program)
{
    auto words = TRY(split_simple_command(command));
    if (words.empty() || words[0] != "claude")
        return make_error("la commande doit commencer par claude");
    std::vector<std::string> rest(words.begin() + 1, words.end());
    auto checked = TRY(check_claude_words(rest));
    std::vector<std::string> line { utf8_lossy(program.native()), "--restricted", "--strict-mcp-config" };
    if (checked.prompt_mode)
        line.insert(line.end(), { "--permission-prompts", "none" });
    line.insert(line.end(), rest.begin(), rest.end());
    auto quoted = quote_words(line);
    std::string out;
    for (size_t i = 0; i < quoted.size(); ++i)
        out += (i ? " " : "") + quoted[i];
    return ClaudeLine { out, checked.writes };
}

// The toggle is read on each call and before anything else, so while it is off the file system is
// not touched.
Result<BashResult> exec_claude_cli(BashArgs const& args)
{
    if (!unsafe_bash::is_claude_cli_enabled())
        return make_error("claude_cli_disabled: réglage « Claude Code depuis Zentrova » désactivé");
    std::error_code ec;
    if (args.project_path.empty() || !fs::is_directory(args.project_path, ec))
        return make_error("project_path invalide : " + args.project_path);
    auto program = find_program(args.project_path, "claude");
    if (!program)
        return make_error(refused("CLI claude introuvable (PATH, ~/.local/bin, /opt/homebrew/bin, /usr/local/bin)"));
    auto built = build_claude_command(args.command, *program);
    if (!built)
        return make_error(refused(built.error().message));
    // The tool runs outside the guard: it may not be handed the writing tools in a main checkout.
    if (built->writes) {
        auto folder = resolve_msys_cwd(args.project_path, args.cwd);
        // Both conditions are needed: a folder inside a worktree passes, and so does one for which
        // no main checkout root is found.
        if (!worktree_prefix(folder) && find_main_checkout_root(folder))
            return make_error(refused("outils Edit/Write refusés dans le checkout principal d'un repo à isolation "
                                      "worktree (travailler dans un worktree d'isolation)"));
    }
    // Works on a copy, so the caller's arguments stay as they were. The command is replaced by the
    // rebuilt line and the nonce is dropped; the other fields go on unchanged.
    BashArgs run = args;
    run.command = built->line;
    run.no_sandbox_nonce.reset();
    return run_bash_process(run);
}

} // namespace zv::tools
