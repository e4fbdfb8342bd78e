#include <tools/shell/bash_analysis.hpp>
#include <tools/shell/pcre2_regex.hpp>
#include <tools/shell/worktree_guard.hpp>

#include <core/utf8.hpp>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    struct Patterns {
        Regex heredoc_open, single_quoted, double_quoted, quoted_span, path_word, sed_perl_inplace, redirect_target,
            tee_word, tee_target, destructive_verb, git_mutating_verb, git_dash_c, cd_any, cd_leading, copy_move_verb;
    };

    std::optional<Patterns> build_patterns()
    {
        std::vector<char const*> sources = {
            R"re(<<-?\s*['"]?(\w+)['"]?)re",
            R"re('(?:[^'\\]|\\.)*')re",
            R"re("(?:[^"\\]|\\.)*")re",
            R"re('(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")re",
            R"re('([^']*)'|"([^"]*)"|([^\s'"|&;<>()]+))re",
            R"re(\b(?:sed|perl)\b[^;|&\n]*\s-i)re",
            R"re(>>?\s*(?:'([^']+)'|"([^"]+)"|([^\s'"|&;<>()]+)))re",
            R"re(\btee\b)re",
            R"re(\btee\b(?:\s+-a\b)?\s+(?:'([^']+)'|"([^"]+)"|([^\s'"|&;<>()]+)))re",
            R"re(\b(rm|rmdir|touch|mkdir|ln|unlink)\b)re",
            R"re(\bgit\b[^;|&\n]*?\b(checkout|restore|reset|clean|stash|merge|rebase|apply|am|cherry-pick|revert|pull|mv|rm)\b)re",
            R"re(\bgit\s+-C\s+('[^']+'|"[^"]+"|[^\s;&|]+))re",
            R"re(\bcd\s+(?:--\s+)?('[^']+'|"[^"]+"|[^\s;&|]+))re",
            R"re(^\s*cd\s+(?:--\s+)?('[^']+'|"[^"]+"|[^\s;&|]+))re",
            R"re(\b(cp|mv|rsync|install)\b)re",
        };
        std::vector<Regex> compiled;
        for (auto const* s : sources) {
            auto r = Regex::compile(s);
            if (!r)
                return std::nullopt;
            compiled.push_back(std::move(*r));
        }
        size_t i = 0;
        auto next = [&] { return std::move(compiled[i++]); };
        return Patterns { next(), next(), next(), next(), next(), next(), next(), next(), next(), next(), next(),
            next(), next(), next(), next() };
    }

    // Compiled once per process; none when the library cannot be opened.
    Patterns const* patterns()
    {
        static std::optional<Patterns> const p = build_patterns();
        return p ? &*p : nullptr;
    }

    Result<Patterns const*> need_patterns()
    {
        auto const* p = patterns();
        if (!p)
            return make_error(k_pcre2_unavailable);
        return p;
    }

    std::string trim_quotes(std::string_view word)
    {
        while (!word.empty() && (word.front() == '\'' || word.front() == '"'))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == '\'' || word.back() == '"'))
            word.remove_suffix(1);
        return std::string(word);
    }

    // The first of groups 1, 2, 3 that took part.
    std::optional<std::string> first_group(RegexMatch const& m, std::string_view subject)
    {
        for (size_t g = 1; g <= 3; ++g)
            if (auto text = m.group(g, subject))
                return std::string(*text);
        return std::nullopt;
    }

    std::string replace_all(Regex const& re, std::string_view text, std::string_view with)
    {
        std::string out;
        size_t at = 0;
        for (auto const& m : re.find_all(text)) {
            out.append(text.substr(at, m.start() - at));
            out.append(with);
            at = m.end();
        }
        out.append(text.substr(at));
        return out;
    }

    struct MainPath {
        std::string word;
        PathClass cls;
    };

    // "~" and "~/", and for the bypass folder also the home's variable.
    std::optional<std::string> tilde_expanded(std::string const& word, std::optional<fs::path> const& home)
    {
        if (!home)
            return std::nullopt;
        if (word == "~")
            return home->string();
        for (std::string_view prefix : { "~/", "$HOME/", "${HOME}/" })
            if (word.starts_with(prefix))
                return (*home / word.substr(prefix.size())).string();
        return std::nullopt;
    }

    // Any word that names the bypass folder, written absolute or relative to a folder the command
    // may be in: the agent must not write a token, nor read the folder to learn how.
    bool touches_bypass_folder(Patterns const& p, std::string_view raw, std::vector<std::string> const& words,
        std::optional<std::string> const& cwd, std::optional<fs::path> const& home, fs::path const& folder)
    {
        std::vector<fs::path> bases;
        if (cwd && fs::path(*cwd).is_absolute())
            bases.emplace_back(*cwd);
        for (auto const& m : p.cd_any.find_all(raw)) {
            auto target = trim_quotes(*m.group(1, raw));
            auto expanded = tilde_expanded(target, home).value_or(target);
            if (fs::path(expanded).is_absolute())
                bases.emplace_back(expanded);
        }
        for (auto const& word : words) {
            if (word.empty())
                continue;
            auto expanded = tilde_expanded(word, home).value_or(word);
            fs::path path(expanded);
            if (path.is_absolute()) {
                if (lies_in_bypass_folder(path, folder))
                    return true;
                continue;
            }
            for (auto const& base : bases)
                if (lies_in_bypass_folder(base / path, folder))
                    return true;
        }
        return false;
    }

} // namespace

Result<std::string> strip_heredocs(std::string_view command)
{
    auto const* p = TRY(need_patterns());
    std::string text(command);
    for (int round = 0; round < 50; ++round) {
        auto open = p->heredoc_open.find(text);
        if (!open)
            break;
        auto newline = text.find('\n', open->end());
        if (newline == std::string::npos)
            break;
        auto delimiter = *open->group(1, text);
        auto terminator = Regex::compile("(?m)^[ \\t]*" + regex_escape(delimiter) + "[ \\t]*$");
        if (!terminator)
            break;
        auto end = terminator->find(text, newline + 1);
        if (!end)
            break;
        text = text.substr(0, open->start()) + text.substr(end->end());
    }
    return text;
}

Result<std::vector<std::string>> absolute_path_tokens(std::string_view text)
{
    auto const* p = TRY(need_patterns());
    std::vector<std::string> out;
    for (auto const& m : p->path_word.find_all(text)) {
        auto word = first_group(m, text).value_or("");
        if (word.starts_with("~/") || word.starts_with('/'))
            out.push_back(std::move(word));
    }
    return out;
}

Result<std::optional<ShellRefusal>> analyse_bash_command(std::string_view command,
    std::optional<std::string> const& cwd, std::optional<fs::path> const& home, uint64_t ttl,
    fs::path const& bypass_folder)
{
    if (command.empty())
        return std::optional<ShellRefusal> {};
    auto const* p = TRY(need_patterns());
    std::string raw(command);
    auto stripped = TRY(strip_heredocs(raw));
    auto blanked = replace_all(p->double_quoted, replace_all(p->single_quoted, stripped, "''"), "\"\"");
    std::vector<std::pair<size_t, size_t>> spans;
    for (auto const& m : p->quoted_span.find_all(raw))
        spans.emplace_back(m.start(), m.end());
    auto in_span = [&](size_t offset) {
        for (auto [s, e] : spans)
            if (s <= offset && offset < e)
                return true;
        return false;
    };

    std::vector<std::string> all_words;
    for (auto const& m : p->path_word.find_all(raw))
        all_words.push_back(first_group(m, raw).value_or(""));
    auto unquoted_targets = [&](Regex const& re) {
        std::vector<std::string> out;
        for (auto const& m : re.find_all(raw))
            if (!in_span(m.start()))
                if (auto word = first_group(m, raw))
                    out.push_back(*word);
        return out;
    };
    auto redirects = unquoted_targets(p->redirect_target);
    auto tees = unquoted_targets(p->tee_target);
    {
        auto words = all_words;
        words.insert(words.end(), redirects.begin(), redirects.end());
        words.insert(words.end(), tees.begin(), tees.end());
        if (touches_bypass_folder(*p, raw, words, cwd, home, bypass_folder))
            return std::optional<ShellRefusal> { ShellRefusal { bypass_folder_refusal("run_bash", bypass_folder), false } };
    }

    auto path_words = TRY(absolute_path_tokens(raw));
    std::vector<MainPath> main_paths;
    for (auto const& word : path_words) {
        auto cls = classify_path_token(word, cwd, home);
        if (cls.root)
            main_paths.push_back({ word, cls });
    }
    auto hit = [&](PathClass const& cls, std::string heuristic) {
        return std::optional<ShellRefusal> { ShellRefusal {
            build_refusal_message("run_bash", cls.resolved, *cls.root, heuristic, true, ttl), true } };
    };

    // 1. In-place editors.
    if (p->sed_perl_inplace.find(blanked) && !main_paths.empty())
        return hit(main_paths.front().cls,
            "`sed -i` / `perl -i` (édition in-place) sur un chemin du checkout principal");
    // 2. Redirections outside quotes.
    for (auto const& word : redirects)
        if (auto cls = classify_path_token(word, cwd, home); cls.root)
            return hit(cls, "redirection `>`/`>>` vers " + word + " (checkout principal)");
    // 3. tee.
    if (p->tee_word.find(blanked))
        for (auto const& word : tees)
            if (auto cls = classify_path_token(word, cwd, home); cls.root)
                return hit(cls, "`tee` vers " + word + " (checkout principal)");
    // 4. Destructive verbs anywhere, with a main path anywhere.
    if (auto m = p->destructive_verb.find(blanked); m && !main_paths.empty())
        return hit(main_paths.front().cls,
            "commande destructive `" + std::string(*m->group(1, blanked)) + "` + chemin du checkout principal");
    // 5. Mutating git verbs, judged by the folders git would work in.
    if (auto m = p->git_mutating_verb.find(blanked)) {
        std::vector<std::string> candidates;
        if (auto c = p->git_dash_c.find(raw))
            candidates.push_back(trim_quotes(*c->group(1, raw)));
        for (auto const& c : p->cd_any.find_all(raw))
            candidates.push_back(trim_quotes(*c.group(1, raw)));
        std::optional<std::string> start;
        if (auto lead = p->cd_leading.find(raw)) {
            auto target = trim_quotes(*lead->group(1, raw));
            fs::path folder = target;
            if (home && (target == "~" || target.starts_with("~/")))
                folder = tilde_expanded(target, home).value_or(target);
            if (folder.is_relative() && cwd)
                folder = fs::path(*cwd) / folder;
            std::error_code ec;
            if (fs::is_directory(folder, ec))
                start = utf8_lossy(folder.native());
        }
        if (!start && cwd)
            start = *cwd;
        if (start)
            candidates.push_back(*start);
        for (auto const& c : candidates)
            if (auto cls = classify_path_token(c, cwd, home); cls.root)
                return hit(cls, "verbe git mutant `" + std::string(*m->group(1, blanked)) + "` ciblant le checkout principal");
    }
    // 6. Copies and moves, judged by their last path word.
    if (auto m = p->copy_move_verb.find(blanked); m && !path_words.empty())
        if (auto cls = classify_path_token(path_words.back(), cwd, home); cls.root)
            return hit(cls, "`" + std::string(*m->group(1, blanked)) + "` avec destination dans le checkout principal");
    return std::optional<ShellRefusal> {};
}

} // namespace zv::tools
