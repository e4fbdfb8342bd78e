#include "glob.hpp"

#include "wide_text.hpp"

#include <algorithm>
#include <cstring>
#include <fs_permissions/path_text.hpp>

namespace zv::tools {

namespace {

    char32_t fold(char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
    char fold_byte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

    std::string utf8_of(std::u32string const& text)
    {
        std::string out;
        for (char32_t c : text)
            append_utf8(out, c);
        return out;
    }

    // Whether `text` holds `run` (given folded when `folding`).
    bool holds_run(std::u32string const& text, std::u32string const& run, bool folding)
    {
        if (run.size() > text.size())
            return false;
        for (size_t at = 0; at + run.size() <= text.size(); ++at) {
            size_t k = 0;
            while (k < run.size() && (folding ? fold(text[at + k]) : text[at + k]) == run[k])
                ++k;
            if (k == run.size())
                return true;
        }
        return false;
    }

    std::unexpected<std::string> syntax_error(size_t pos, char const* what)
    {
        return std::unexpected("Pattern syntax error near position " + std::to_string(pos) + ": " + what);
    }

    class Matcher {
    public:
        Matcher(std::vector<Glob::Token> const& tokens, GlobOptions const& options, std::u32string const& text)
            : m_tokens(tokens)
            , m_options(options)
            , m_text(text)
        {
            size_t cells = (tokens.size() + 1) * (text.size() + 1);
            if (cells <= sizeof m_small) {
                std::memset(m_small, -1, cells);
                m_cells = m_small;
            } else {
                m_large.assign(cells, -1);
                m_cells = m_large.data();
            }
        }

        bool match(size_t ti, size_t si)
        {
            auto& slot = m_cells[ti * (m_text.size() + 1) + si];
            if (slot < 0)
                slot = compute(ti, si) ? 1 : 0;
            return slot == 1;
        }

    private:
        bool is_sep(char32_t c) const { return c == '/'; }
        bool eq(char32_t a, char32_t b) const { return m_options.case_insensitive ? fold(a) == fold(b) : a == b; }

        bool class_matches(Glob::Token const& t, char32_t c) const
        {
            if (m_options.literal_separator && is_sep(c))
                return false;
            bool in = false;
            for (auto r : t.ranges) {
                if (c >= r.lo && c <= r.hi)
                    in = true;
                else if (m_options.case_insensitive) {
                    auto f = fold(c);
                    auto up = (f >= 'a' && f <= 'z') ? f - 'a' + 'A' : f;
                    if ((f >= r.lo && f <= r.hi) || (up >= r.lo && up <= r.hi))
                        in = true;
                }
            }
            return in != t.negated;
        }

        bool compute(size_t ti, size_t si)
        {
            size_t n = m_text.size();
            if (ti == m_tokens.size())
                return si == n;
            auto const& t = m_tokens[ti];
            switch (t.op) {
            case Glob::Op::Literal:
                return si < n && eq(m_text[si], t.ch) && match(ti + 1, si + 1);
            case Glob::Op::AnyChar:
                return si < n && !(m_options.literal_separator && is_sep(m_text[si])) && match(ti + 1, si + 1);
            case Glob::Op::Class:
                return si < n && class_matches(t, m_text[si]) && match(ti + 1, si + 1);
            case Glob::Op::Star:
                for (size_t k = si;; ++k) {
                    if (match(ti + 1, k))
                        return true;
                    if (k == n || (m_options.literal_separator && is_sep(m_text[k])))
                        return false;
                }
            case Glob::Op::RecursiveAll:
                return true;
            case Glob::Op::RecursivePrefix:
                // Nothing, or whole components each ending in "/".
                if (match(ti + 1, si))
                    return true;
                for (size_t k = si; k < n; ++k)
                    if (is_sep(m_text[k]) && match(ti + 1, k + 1))
                        return true;
                return false;
            case Glob::Op::RecursiveMiddle:
                // "/" then any number of components, ending on a "/".
                if (si >= n || !is_sep(m_text[si]))
                    return false;
                for (size_t k = si; k < n; ++k)
                    if (is_sep(m_text[k]) && match(ti + 1, k + 1))
                        return true;
                return false;
            case Glob::Op::RecursiveSuffix:
                return si < n && is_sep(m_text[si]);
            }
            return false;
        }

        std::vector<Glob::Token> const& m_tokens;
        GlobOptions const& m_options;
        std::u32string const& m_text;
        int8_t m_small[4096];
        std::vector<int8_t> m_large;
        int8_t* m_cells;
    };

} // namespace

std::u32string decode_utf8_lossy(std::string_view text)
{
    std::string repaired;
    std::string_view valid = text;
    if (!fs_permissions::is_valid_utf8(text)) {
        repaired = fs_permissions::utf8_lossy(text);
        valid = repaired;
    }
    std::u32string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size();) {
        auto c = static_cast<unsigned char>(valid[i]);
        char32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            len = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

namespace {

    using Tokens = std::vector<Glob::Token>;

    std::expected<Tokens, std::string> compile_tokens(std::u32string const& p, GlobOptions const& options)
    {
        std::vector<Glob::Token> out;
        for (size_t i = 0; i < p.size();) {
            char32_t c = p[i];
            if (c == '?') {
                out.push_back({ Glob::Op::AnyChar });
                ++i;
            } else if (c == '*') {
                size_t run = 0;
                while (i + run < p.size() && p[i + run] == '*')
                    ++run;
                if (run >= 3)
                    return syntax_error(i + 2, "wildcards are either regular `*` or recursive `**`");
                if (run == 1) {
                    out.push_back({ Glob::Op::Star });
                    ++i;
                    continue;
                }
                bool at_start = i == 0;
                bool after_sep = !at_start && p[i - 1] == '/';
                bool at_end = i + 2 == p.size();
                bool before_sep = !at_end && p[i + 2] == '/';
                if (!(at_start || after_sep) || !(at_end || before_sep))
                    return syntax_error(i, "recursive wildcards must form a single path component");
                if (at_start && at_end) {
                    out.push_back({ Glob::Op::RecursiveAll });
                    i += 2;
                } else if (at_start) {
                    out.push_back({ Glob::Op::RecursivePrefix });
                    i += 3;
                } else if (at_end) {
                    out.pop_back();
                    out.push_back({ Glob::Op::RecursiveSuffix });
                    i += 2;
                } else {
                    out.pop_back();
                    out.push_back({ Glob::Op::RecursiveMiddle });
                    i += 3;
                }
            } else if (c == '[') {
                size_t start = i;
                ++i;
                Glob::Token t { Glob::Op::Class };
                if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
                    t.negated = true;
                    ++i;
                }
                bool first = true;
                bool closed = false;
                while (i < p.size()) {
                    if (p[i] == ']' && !first) {
                        closed = true;
                        ++i;
                        break;
                    }
                    first = false;
                    char32_t lo = p[i];
                    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
                        char32_t hi = p[i + 2];
                        if (hi < lo)
                            return syntax_error(start, "invalid range pattern");
                        t.ranges.push_back({ lo, hi });
                        i += 3;
                    } else {
                        t.ranges.push_back({ lo, lo });
                        ++i;
                    }
                }
                if (!closed)
                    return syntax_error(start, "invalid range pattern");
                out.push_back(std::move(t));
            } else if (c == '\\' && options.backslash_escape && i + 1 < p.size()) {
                out.push_back({ Glob::Op::Literal, p[i + 1] });
                i += 2;
            } else {
                out.push_back({ Glob::Op::Literal, c });
                ++i;
            }
        }
        return out;
    }

    // The brace-free forms of a pattern: "{a,b}c" gives "ac" and "bc"; groups nest, a class or
    // an escaped character keeps its braces literal, and a "}" or "," outside a group is a letter.
    class BraceExpansion {
    public:
        BraceExpansion(std::u32string const& pattern, bool escapes)
            : m_p(pattern)
            , m_escapes(escapes)
        {
        }

        std::expected<std::vector<std::u32string>, std::string> run() { return sequence(0); }

    private:
        static constexpr size_t k_max_forms = 256;

        std::expected<std::vector<std::u32string>, std::string> sequence(int depth)
        {
            std::vector<std::u32string> forms { U"" };
            auto append = [&](std::u32string_view piece) {
                for (auto& f : forms)
                    f.append(piece);
            };
            while (m_i < m_p.size()) {
                char32_t c = m_p[m_i];
                if (depth > 0 && (c == ',' || c == '}'))
                    break;
                if (c == '{') {
                    size_t open = m_i++;
                    std::vector<std::u32string> choices;
                    while (true) {
                        auto inner = sequence(depth + 1);
                        if (!inner)
                            return inner;
                        choices.insert(choices.end(), inner->begin(), inner->end());
                        if (m_i >= m_p.size())
                            return syntax_error(open, "unclosed alternate group; missing '}'");
                        if (m_p[m_i++] == '}')
                            break;
                    }
                    if (forms.size() * choices.size() > k_max_forms)
                        return syntax_error(open, "too many alternatives in brace sets");
                    std::vector<std::u32string> product;
                    for (auto const& f : forms)
                        for (auto const& choice : choices)
                            product.push_back(f + choice);
                    forms = std::move(product);
                } else if (c == '[') {
                    // A class is copied whole: "]" right after "[" or "[!" is a member.
                    size_t end = m_i + 1;
                    if (end < m_p.size() && (m_p[end] == '!' || m_p[end] == '^'))
                        ++end;
                    if (end < m_p.size())
                        ++end;
                    while (end < m_p.size() && m_p[end] != ']')
                        ++end;
                    end = std::min(end + 1, m_p.size());
                    append(std::u32string_view(m_p).substr(m_i, end - m_i));
                    m_i = end;
                } else if (c == '\\' && m_escapes && m_i + 1 < m_p.size()) {
                    append(std::u32string_view(m_p).substr(m_i, 2));
                    m_i += 2;
                } else {
                    append(std::u32string_view(&m_p[m_i], 1));
                    ++m_i;
                }
            }
            return forms;
        }

        std::u32string const& m_p;
        bool m_escapes;
        size_t m_i { 0 };
    };

} // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern_text, GlobOptions options)
{
    auto pattern = decode_utf8_lossy(pattern_text);
    // A leading "/" anchors the whole pattern at the walked folder, as in ignore files.
    bool anchored = options.name_anywhere && pattern.starts_with(U"/");
    if (anchored)
        pattern.erase(0, 1);
    std::vector<std::u32string> forms;
    if (options.brace_sets) {
        auto expanded = BraceExpansion(pattern, options.backslash_escape).run();
        if (!expanded)
            return std::unexpected(expanded.error());
        forms = std::move(*expanded);
    } else {
        forms.push_back(std::move(pattern));
    }
    Glob glob;
    glob.m_options = options;
    for (auto& form : forms) {
        if (options.name_anywhere && !anchored && !form.empty() && form.find('/') == std::u32string::npos
            && !form.starts_with(U"**"))
            form.insert(0, U"**/");
        auto tokens = compile_tokens(form, options);
        if (!tokens)
            return std::unexpected(tokens.error());
        Alternative alt { std::move(*tokens), {} };
        // The literal letters after the last wildcard: a cheap test that most names fail.
        for (auto it = alt.tokens.rbegin(); it != alt.tokens.rend() && it->op == Op::Literal; ++it)
            alt.suffix.insert(alt.suffix.begin(), options.case_insensitive ? fold(it->ch) : it->ch);
        // "**/name*": with wildcards kept within a name, only the last name can match the rest.
        size_t first = 0;
        if (!alt.tokens.empty() && alt.tokens[0].op == Op::RecursivePrefix && options.literal_separator) {
            bool name_only = std::none_of(alt.tokens.begin() + 1, alt.tokens.end(), [](Token const& t) {
                return t.op == Op::RecursivePrefix || t.op == Op::RecursiveMiddle || t.op == Op::RecursiveSuffix
                    || t.op == Op::RecursiveAll || (t.op == Op::Literal && t.ch == '/');
            });
            if (name_only) {
                alt.prefix_of_name = true;
                first = 1;
            }
        }
        for (size_t k = first; k < alt.tokens.size() && alt.tokens[k].op == Op::Literal; ++k)
            alt.prefix.push_back(options.case_insensitive ? fold(alt.tokens[k].ch) : alt.tokens[k].ch);
        std::u32string run;
        for (auto const& t : alt.tokens) {
            if (t.op == Op::Literal) {
                run.push_back(options.case_insensitive ? fold(t.ch) : t.ch);
                continue;
            }
            if (run.size() > alt.inner.size())
                alt.inner = run;
            run.clear();
        }
        if (run.size() > alt.inner.size())
            alt.inner = run;
        // Already tested where it stands at an end.
        if (alt.inner.size() <= std::max(alt.prefix.size(), alt.suffix.size()))
            alt.inner.clear();
        alt.suffix8 = utf8_of(alt.suffix);
        alt.prefix8 = utf8_of(alt.prefix);
        alt.inner8 = utf8_of(alt.inner);
        glob.m_alternatives.push_back(std::move(alt));
    }
    return glob;
}

std::expected<Glob, std::string> compile_path_glob(std::string_view pattern, bool case_insensitive)
{
    GlobOptions options;
    options.case_insensitive = case_insensitive;
    options.literal_separator = true;
    options.brace_sets = true;
    options.name_anywhere = true;
    return Glob::compile(pattern, options);
}

bool Glob::matches(std::string_view text) const
{
    if (fs_permissions::is_valid_utf8(text) && !may_match(text))
        return false;
    return matches(decode_utf8_lossy(text));
}

bool Glob::may_match(std::string_view text) const
{
    bool folding = m_options.case_insensitive;
    auto same = [&](std::string_view piece, std::string_view folded) {
        for (size_t k = 0; k < piece.size(); ++k)
            if ((folding ? fold_byte(piece[k]) : piece[k]) != folded[k])
                return false;
        return true;
    };
    auto slash = text.rfind('/');
    auto name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    for (auto const& alt : m_alternatives) {
        if (alt.suffix8.size() > text.size() || !same(text.substr(text.size() - alt.suffix8.size()), alt.suffix8))
            continue;
        // "**/" then wildcards that stay within a name: the rest matches within the last name.
        auto scope = alt.prefix_of_name ? name : text;
        if (!alt.prefix8.empty()
            && (scope.size() < alt.prefix8.size() || !same(scope.substr(0, alt.prefix8.size()), alt.prefix8)))
            continue;
        if (!alt.inner8.empty()) {
            bool held = !folding && scope.find(alt.inner8) != std::string_view::npos;
            for (size_t at = 0; folding && !held && at + alt.inner8.size() <= scope.size(); ++at)
                held = same(scope.substr(at, alt.inner8.size()), alt.inner8);
            if (!held)
                continue;
        }
        return true;
    }
    return false;
}

bool Glob::matches(std::u32string const& text) const
{
    for (auto const& alt : m_alternatives) {
        auto const& suffix = alt.suffix;
        if (suffix.size() > text.size())
            continue;
        bool tail_ok = true;
        for (size_t k = 0, at = text.size() - suffix.size(); k < suffix.size() && tail_ok; ++k)
            tail_ok = (m_options.case_insensitive ? fold(text[at + k]) : text[at + k]) == suffix[k];
        if (!tail_ok)
            continue;
        if (!alt.prefix.empty()) {
            size_t from = 0;
            if (alt.prefix_of_name) {
                auto slash = text.rfind(U'/');
                from = slash == std::u32string::npos ? 0 : slash + 1;
            }
            if (text.size() - from < alt.prefix.size())
                continue;
            bool head_ok = true;
            for (size_t k = 0; k < alt.prefix.size() && head_ok; ++k)
                head_ok = (m_options.case_insensitive ? fold(text[from + k]) : text[from + k]) == alt.prefix[k];
            if (!head_ok)
                continue;
        }
        if (!alt.inner.empty() && !holds_run(text, alt.inner, m_options.case_insensitive))
            continue;
        Matcher m(alt.tokens, m_options, text);
        if (m.match(0, 0))
            return true;
    }
    return false;
}

} // namespace zv::tools
