/*
 * Decides, by plain text matching, whether a command's output looks like a sandbox refusal, and
 * turns a match into a kind, a French description and a short excerpt. classify_sandbox_failure
 * picks which stream to read and passes it to classify_sandbox_output, which runs an ordered list
 * of tests where the first match wins. Matching uses lower-cased copies, while paths, hosts and
 * excerpts are cut from the text as received. No exit status reaches this code, so the verdict
 * rests on the command and its output alone. Nothing is kept between calls except a locale that is
 * loaded once.
 */
#include <tools/shell/sandbox_classifier.hpp>

#include <array>
#include <locale>
#include <vector>

namespace zv::tools {

namespace {

    // Order matters: the basic mode reads only a prefix of this table. Entries in all these tables
    // must be lower case, since they are searched in lower-cased text.
    constexpr std::array<std::string_view, 9> k_network_phrases { "couldn't resolve host", "could not resolve host",
        "network is unreachable", "connection refused", "name or service not known", "nodename nor servname provided",
        "operation not permitted", "failed to connect", "newconnectionerror" };
    // Leaves out the last two phrases, "failed to connect" and "newconnectionerror", which count
    // only in extended mode. A phrase inserted before them shifts this boundary.
    constexpr size_t k_basic_network_phrases = 7;

    // These are substrings, not parsed words. The trailing blank makes "npm i " match "npm i
    // lodash" but not "npm init".
    constexpr std::array<std::string_view, 18> k_network_commands { "curl ", "wget ", "git push", "git fetch",
        "git pull", "git clone", "npm install", "npm i ", "yarn ", "pnpm ", "pip install", "brew ", "ssh ", "scp ",
        "rsync ", "ping ", "nslookup ", "dig " };

    constexpr std::array<std::string_view, 24> k_write_commands { ">", ">>", "tee ", "touch ", "mkdir ", "cp ", "mv ",
        "rm ", "chmod ", "chown ", "ln ", "install ", "echo ", "git commit", "git add", "git tag", "git stash",
        "git rebase", "git merge", "git reset", "git checkout", "git branch", "git rm", "git mv" };

    // A read-only mount is how the outer layer of this platform's sandbox refuses a write.
    constexpr std::array<std::string_view, 3> k_write_phrases { "operation not permitted", "permission denied",
        "read-only file system" };
    // "errno 1" is also a prefix of "errno 13", so the marker is used only together with
    // "operation not permitted".
    constexpr std::array<std::string_view, 3> k_python_markers { "errno 1", "errno: 1", "permissionerror(1" };
    constexpr std::array<std::string_view, 4> k_python_network_words { "urlopen", "socket", "connect", "http" };

    bool contains(std::string_view haystack, std::string_view needle)
    {
        return haystack.find(needle) != std::string_view::npos;
    }

    // The count limits the search to the first entries of the list and is capped at its size.
    template<typename List> bool contains_any(std::string_view haystack, List const& list, size_t count)
    {
        for (size_t i = 0; i < count && i < list.size(); ++i)
            if (contains(haystack, list[i]))
                return true;
        return false;
    }

    template<typename List> bool contains_any(std::string_view haystack, List const& list)
    {
        return contains_any(haystack, list, list.size());
    }

    // The views point into the given text, which must outlive them. Empty text gives one empty
    // line, and a final newline gives a last empty line: "a\r\nb\n" becomes "a", "b" and "".
    std::vector<std::string_view> split_lines(std::string_view text)
    {
        std::vector<std::string_view> lines;
        size_t start = 0;
        for (;;) {
            auto end = text.find('\n', start);
            auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        return lines;
    }

    std::string_view trim(std::string_view s)
    {
        auto b = s.find_first_not_of(" \t\r\n\f\v");
        if (b == std::string_view::npos)
            return {};
        auto e = s.find_last_not_of(" \t\r\n\f\v");
        return s.substr(b, e - b + 1);
    }

    bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

    // The first match of https?://([^/\s]+) in the command as sent.
    std::optional<std::string> url_host(std::string_view command)
    {
        for (size_t i = command.find("http"); i != std::string_view::npos; i = command.find("http", i + 1)) {
            size_t j = i + 4;
            if (j < command.size() && command[j] == 's')
                ++j;
            // Rejects words that merely begin with "http", such as "httpie"; the search then
            // resumes one character further on.
            if (command.substr(j, 3) != "://")
                continue;
            j += 3;
            size_t k = j;
            while (k < command.size() && command[k] != '/' && !is_space(command[k]))
                ++k;
            if (k > j)
                return std::string(command.substr(j, k - j));
        }
        return std::nullopt;
    }

    // Compares whole words split at blanks, "&", "|" and ";", so "cd x&&open y" matches and
    // "reopen y" does not. The command must already be in lower case.
    bool has_open_token(std::string_view command)
    {
        size_t i = 0;
        while (i < command.size()) {
            while (i < command.size()
                && (is_space(command[i]) || command[i] == '&' || command[i] == '|' || command[i] == ';'))
                ++i;
            size_t j = i;
            while (j < command.size()
                && !(is_space(command[j]) || command[j] == '&' || command[j] == '|' || command[j] == ';'))
                ++j;
            auto token = command.substr(i, j - i);
            if (token == "open" || token == "/usr/bin/open")
                return true;
            i = j;
        }
        return false;
    }

    SandboxBlock verdict(SandboxBlockKind kind, std::string description, std::string_view text)
    {
        return SandboxBlock { kind, std::move(description), first_lines_excerpt(text) };
    }

} // namespace

// Lower-cases UTF-8 text. The result can differ in byte length from the input, so offsets found in
// it must not be applied to the original.
std::string unicode_lower(std::string_view text)
{
    // Loaded on first use and never freed, so it stays valid until the process ends. If the system
    // lacks this locale the pointer is null, and only ASCII letters are lowered.
    static std::locale const* utf8 = []() -> std::locale const* {
        try {
            return new std::locale("C.UTF-8");
        } catch (...) {
            return nullptr;
        }
    }();
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Copies the bytes unchanged when there is no locale, when a continuation byte stands
        // alone, or when a sequence is cut off at the end of the text; the min keeps the copy in
        // range.
        if (!utf8 || len == 1 || i + len > text.size()) {
            out.append(text.substr(i, std::min(len, text.size() - i)));
            i += len;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For "É" (C3 89) this gives 3, then 3 << 6 | 9 = 0xC9, which lowers to 0xE9 and is
        // written as C3 A9.
        char32_t cp = c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        auto lower
            = static_cast<char32_t>(std::use_facet<std::ctype<wchar_t>>(*utf8).tolower(static_cast<wchar_t>(cp)));
        if (lower < 0x80)
            out.push_back(static_cast<char>(lower));
        else if (lower < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (lower >> 6)));
            out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
        } else if (lower < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (lower >> 12)));
            out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (lower >> 18)));
            out.push_back(static_cast<char>(0x80 | ((lower >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
        }
        i += len;
    }
    return out;
}

std::optional<std::string> extract_error_path(std::string_view text)
{
    auto lines = split_lines(text);
    size_t count = std::min<size_t>(lines.size(), 5);
    // The refused path is the field just before the refusal ("bash: line 1: /x: Permission
    // denied" names /x, not the shell); a quoted path inside that field is taken whole.
    for (size_t i = 0; i < count; ++i) {
        // ASCII lower case keeps the offsets of the line as captured.
        std::string lower(lines[i]);
        for (auto& ch : lower)
            ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        for (std::string_view refusal : { ": permission denied", ": operation not permitted", ": read-only file system" }) {
            auto at = lower.find(refusal);
            if (at == std::string::npos)
                continue;
            auto before = lines[i].substr(0, at);
            auto sep = before.rfind(": ");
            auto field = trim(sep == std::string_view::npos ? before : before.substr(sep + 2));
            // "touch: cannot touch '/a/b': Permission denied" leaves the field "cannot touch
            // '/a/b'", which becomes /a/b. A lone quote has open equal to close and is left in
            // place.
            for (char quote : { '\'', '"' }) {
                auto open = field.find(quote);
                auto close = field.rfind(quote);
                if (open != std::string_view::npos && close > open)
                    field = field.substr(open + 1, close - open - 1);
            }
            // A field without a slash is not taken as a path, and the search goes on.
            if (!field.empty() && contains(field, "/"))
                return std::string(field);
        }
    }
    // Fallback for lines without a usable refusal: takes what precedes the first ": " if it holds
    // a slash, so "/opt/x: failed" gives /opt/x.
    for (size_t i = 0; i < count; ++i) {
        auto sep = lines[i].find(": ");
        if (sep == std::string_view::npos)
            continue;
        auto before = lines[i].substr(0, sep);
        if (!before.empty() && contains(before, "/"))
            return std::string(trim(before));
    }
    return std::nullopt;
}

std::string first_lines_excerpt(std::string_view text)
{
    if (text.empty())
        return {};
    auto lines = split_lines(text);
    std::string out;
    for (size_t i = 0; i < lines.size() && i < 3; ++i) {
        if (i)
            out.push_back('\n');
        out += lines[i];
    }
    return out;
}

// The order of the tests is part of the result, because "operation not permitted" satisfies
// several of them. Specific signatures come first and the catch-all last. The extended flag only
// widens the list of network phrases.
std::optional<SandboxBlock> classify_sandbox_output(std::string_view command, std::string_view text, bool extended)
{
    auto t = unicode_lower(text);
    auto c = unicode_lower(command);
    // Reads the raw text, not its lower-cased copy, so the path shown keeps its case.
    auto path_or = [&](std::string_view fallback) { return extract_error_path(text).value_or(std::string(fallback)); };

    if (contains(t, "failed to initialize sqlite state runtime") && contains(t, "/.codex"))
        return verdict(SandboxBlockKind::filesystem_write,
            "Codex doit écrire son état local hors du projet : " + path_or("~/.codex"), text);
    // Must precede the network test: a "git push" refused on index.lock also contains "operation
    // not permitted" and would otherwise be reported as a network block.
    if (contains(t, "index.lock") && contains(t, "operation not permitted"))
        return verdict(SandboxBlockKind::filesystem_write,
            "Écriture index.lock dans .git (worktree hors projet) : " + path_or("(.git/worktrees/.../index.lock)"),
            text);
    if (contains_any(c, k_network_commands)) {
        size_t phrases = extended ? k_network_phrases.size() : k_basic_network_phrases;
        // Recognises curl's progress table with a row of zeros. The blanks in the second string
        // must match the output exactly.
        bool curl_meter = contains(c, "curl ") && contains(t, "% total") && contains(t, "0     0    0     0");
        // For a network command, fewer than 20 bytes of trimmed output is enough, even with no
        // known phrase; empty output therefore counts as a network block.
        if (contains_any(t, k_network_phrases, phrases) || trim(text).size() < 20 || curl_meter) {
            auto block = verdict(SandboxBlockKind::network,
                "Accès réseau sortant vers " + url_host(command).value_or("(host inconnu)"), text);
            // The excerpt would be blank here, so a fixed note replaces it.
            if (trim(text).empty())
                block.detail = "(stderr vide — silent mode ou échec avant output)";
            return block;
        }
    }
    // Both halves are needed: "permission denied" from a command that matches no write entry gives
    // no verdict here.
    if (contains_any(c, k_write_commands) && contains_any(t, k_write_phrases))
        return verdict(
            SandboxBlockKind::filesystem_write, "Écriture hors du projet : " + path_or("(chemin inconnu)"), text);
    if (has_open_token(c) && contains(t, "nsosstatuserrordomain")
        && (contains(t, "code=-54") || contains(t, "error=-54")))
        return verdict(SandboxBlockKind::other, "Ouverture d’application macOS bloquée par la sandbox", text);
    if (contains(t, "bootstrap_check_in") && contains(t, "machportrendezvousserver")
        && contains(t, "permission denied (1100)"))
        return verdict(SandboxBlockKind::other, "Initialisation système du navigateur bloquée par la sandbox", text);
    // Catch-all for any command. "permission denied" and "read-only file system" are absent, so
    // alone they do not mark a block.
    if (contains(t, "sandbox-exec") || contains(t, "operation not permitted"))
        return verdict(SandboxBlockKind::other, "Opération système bloquée par la sandbox", text);
    return std::nullopt;
}

// With the flag off, only stderr is read, using the shorter phrase list. With it on, any stderr
// verdict is final, and stdout is consulted only when stderr gives none.
std::optional<SandboxBlock> classify_sandbox_failure(std::string_view command, std::string_view stdout_text,
    std::string_view stderr_text, bool sandbox_network_classifier)
{
    if (!sandbox_network_classifier)
        return classify_sandbox_output(command, stderr_text, false);
    if (auto v = classify_sandbox_output(command, stderr_text, true))
        return v;
    // Stdout may hold ordinary program output, so this verdict is provisional and the tests below
    // must confirm it. A filesystem_write verdict from stdout is never returned.
    auto w = classify_sandbox_output(command, stdout_text, true);
    if (!w)
        return std::nullopt;
    auto s = unicode_lower(stdout_text);
    bool p = contains_any(s, k_network_phrases);
    bool n = contains(s, "newconnectionerror") && contains(s, "operation not permitted");
    if (contains(s, "operation not permitted") && contains_any(s, k_python_markers)) {
        switch (w->kind) {
        case SandboxBlockKind::network:
            return p ? w : std::nullopt;
        case SandboxBlockKind::filesystem_write:
            return std::nullopt;
        case SandboxBlockKind::other:
            // Has to come before the word test: "newconnectionerror" contains "connect", so the
            // verdict would otherwise change from other to network.
            if (n)
                return w;
            // A Python script printing "urlopen error [Errno 1] Operation not permitted" arrives
            // here as other and is reclassified as network because of "urlopen".
            if (contains_any(s, k_python_network_words))
                return SandboxBlock { SandboxBlockKind::network, "Connexion sortante bloquée par la sandbox",
                    first_lines_excerpt(stdout_text) };
            return std::nullopt;
        }
    }
    // Demands a real phrase, since short output alone also yields a network verdict: a curl
    // command that printed just "ok" on stdout is dropped here.
    if (w->kind == SandboxBlockKind::network)
        return p ? w : std::nullopt;
    if (w->kind == SandboxBlockKind::other && n)
        return w;
    return std::nullopt;
}

} // namespace zv::tools
