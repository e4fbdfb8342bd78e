#include "search_pattern.hpp"
#include "search_dialect.hpp"

#include <re2/re2.h>

#include <map>
#include <mutex>

namespace zv::tools {

namespace {

    // A line whose every candidate fails its boundaries gives up after this many tries, so that
    // one long line cannot cost a quadratic time.
    constexpr int k_max_tries_per_line = 4096;

    struct Rewritten {
        std::string exact;
        std::string relaxed;
        std::vector<int> boundary_groups;
        std::vector<size_t> boundary_offsets; // where each boundary's "()" stands in `relaxed`
        int groups { 0 };
    };

    // A group that can never match, for a boundary ruled out.
    constexpr std::string_view k_never = "([^\\x00-\\x{10FFFF}])";

    bool opens_capture(std::string_view p, size_t i)
    {
        if (i + 1 >= p.size() || p[i + 1] != '?')
            return true;
        auto rest = p.substr(i);
        return (rest.starts_with("(?P<") || rest.starts_with("(?<")) && !rest.starts_with("(?<=")
            && !rest.starts_with("(?<!");
    }

    Rewritten rewrite(std::string_view p)
    {
        Rewritten out;
        auto both = [&](std::string_view piece) {
            out.exact += piece;
            out.relaxed += piece;
        };
        auto cls = [&](std::string_view open, std::string_view body) {
            both(open);
            both(body);
            both("]");
        };
        bool in_class = false;
        for (size_t i = 0; i < p.size();) {
            char c = p[i];
            if (c == '\\' && i + 1 < p.size()) {
                char d = p[i + 1];
                if (d == 'Q') {
                    auto end = p.find("\\E", i + 2);
                    size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                    both(p.substr(i, stop - i));
                    i = stop;
                    continue;
                }
                i += 2;
                if (in_class) {
                    // "\W" and "\S" keep their ASCII sense inside a class: no union of properties
                    // writes their Unicode complement there.
                    if (d == 'w')
                        both(k_word_body);
                    else if (d == 's')
                        both(k_space_body);
                    else if (d == 'd')
                        both("\\p{Nd}");
                    else if (d == 'D')
                        both("\\P{Nd}");
                    else
                        both(p.substr(i - 2, 2));
                    continue;
                }
                switch (d) {
                case 'w':
                    cls("[", k_word_body);
                    break;
                case 'W':
                    cls("[^", k_word_body);
                    break;
                case 's':
                    cls("[", k_space_body);
                    break;
                case 'S':
                    cls("[^", k_space_body);
                    break;
                case 'd':
                    both("\\p{Nd}");
                    break;
                case 'D':
                    both("\\P{Nd}");
                    break;
                case 'b':
                case 'B':
                    out.exact += p.substr(i - 2, 2);
                    out.boundary_offsets.push_back(out.relaxed.size());
                    out.relaxed += "()";
                    ++out.groups;
                    out.boundary_groups.push_back(d == 'b' ? out.groups : -out.groups);
                    break;
                default:
                    both(p.substr(i - 2, 2));
                }
                continue;
            }
            if (in_class) {
                if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
                    auto end = p.find(":]", i + 2);
                    size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                    both(p.substr(i, stop - i));
                    i = stop;
                    continue;
                }
                if (c == ']')
                    in_class = false;
                both(p.substr(i, 1));
                ++i;
                continue;
            }
            if (c == '[') {
                in_class = true;
                size_t stop = i + 1;
                if (stop < p.size() && p[stop] == '^')
                    ++stop;
                if (stop < p.size() && p[stop] == ']')
                    ++stop; // a "]" first in a class is a member
                both(p.substr(i, stop - i));
                i = stop;
                continue;
            }
            if (c == '(' && opens_capture(p, i))
                ++out.groups;
            both(p.substr(i, 1));
            ++i;
        }
        return out;
    }

    RE2::Options engine_options(bool case_sensitive)
    {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(case_sensitive);
        options.set_encoding(RE2::Options::EncodingUTF8);
        return options;
    }

    bool is_ascii(std::string_view text)
    {
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    }

    size_t next_char(std::string_view text, size_t at)
    {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    }

    // A pattern that is one property class, repeated at least once, which no ASCII character
    // matches (folding included).
    bool only_outside_ascii(std::string const& pattern, RE2::Options const& options)
    {
        static RE2 const shape(R"(\\p(?:\{\^?[A-Za-z_]+\}|[A-Z])(?:\+|\{[1-9][0-9]*(?:,[0-9]*)?\})?)");
        if (!RE2::FullMatch(pattern, shape))
            return false;
        auto brace = pattern.find('}');
        auto one = pattern.substr(0, brace == std::string::npos ? 3 : brace + 1);
        RE2 cls(one, options);
        if (!cls.ok())
            return false;
        for (int c = 0; c < 0x80; ++c)
            if (RE2::FullMatch(std::string(1, static_cast<char>(c)), cls))
                return false;
        return true;
    }

} // namespace

bool word_char_at(std::string_view text, size_t at, bool before)
{
    size_t from = at;
    if (before) {
        if (at == 0)
            return false;
        from = at - 1;
        while (from > 0 && at - from < 4 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
            --from;
    } else if (at >= text.size()) {
        return false;
    }
    auto first = static_cast<unsigned char>(text[from]);
    if (first < 0x80)
        return (first >= '0' && first <= '9') || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')
            || first == '_';
    static RE2 const word(std::string("[") + std::string(k_word_body) + "]", engine_options(true));
    size_t to = next_char(text, from);
    return RE2::FullMatch(text.substr(from, to - from), word);
}

std::expected<SearchPattern, std::string> SearchPattern::compile(std::string const& written, bool case_sensitive)
{
    auto translated = to_engine_dialect(written, case_sensitive);
    if (!translated)
        return std::unexpected(translated.error());
    auto const& pattern = *translated;
    auto options = engine_options(case_sensitive);
    auto plain = std::make_shared<RE2>(pattern, options);
    if (!plain->ok())
        return std::unexpected(explain_engine_error(written, plain->error_code(), plain->error()));
    SearchPattern out;
    out.m_literals = search_literals(pattern, case_sensitive);
    out.m_needs_non_ascii = only_outside_ascii(pattern, options);
    auto rewritten = rewrite(pattern);
    auto exact = std::make_shared<RE2>(rewritten.exact, options);
    auto relaxed = std::make_shared<RE2>(rewritten.relaxed, options);
    if (exact->ok() && relaxed->ok()) {
        out.m_rewritten = rewritten.exact;
        out.m_exact = std::move(exact);
        out.m_boundary_groups = std::move(rewritten.boundary_groups);
        out.m_groups = rewritten.groups;
        if (!out.m_boundary_groups.empty()) {
            out.m_relaxed = std::move(relaxed);
            out.m_relaxed_text = std::move(rewritten.relaxed);
            out.m_boundary_offsets = std::move(rewritten.boundary_offsets);
            out.m_options_case_sensitive = case_sensitive;
            out.m_variants = std::make_shared<Variants>();
        }
    } else {
        // Past the engine's size limits with the larger classes: the ASCII meanings still work.
        out.m_rewritten = pattern;
        out.m_exact = std::move(plain);
    }
    // "\A" and "\z" mean the line's ends here but the text's ends in a multi-line search.
    if (pattern.find("\\A") == std::string::npos && pattern.find("\\z") == std::string::npos) {
        auto const& base = out.m_relaxed ? out.m_relaxed_text : out.m_rewritten;
        auto jump = std::make_shared<RE2>("(?m)(?:" + base + ")", options);
        if (jump->ok())
            out.m_jump = std::move(jump);
    }
    return out;
}

uint32_t SearchPattern::failed_boundaries(std::string_view line, std::vector<re2::StringPiece> const& groups) const
{
    uint32_t failed = 0;
    for (size_t k = 0; k < m_boundary_groups.size(); ++k) {
        int g = m_boundary_groups[k];
        auto const& at = groups[static_cast<size_t>(g < 0 ? -g : g)];
        if (!at.data())
            continue; // in a branch the match did not take
        size_t offset = static_cast<size_t>(at.data() - line.data());
        bool boundary = word_char_at(line, offset, true) != word_char_at(line, offset, false);
        if (boundary != (g > 0))
            failed |= k < 32 ? (1u << k) : 0x80000000u;
    }
    return failed;
}

RE2 const* SearchPattern::without_boundaries(uint32_t ruled_out) const
{
    std::lock_guard lock(m_variants->mutex);
    auto& slot = m_variants->by_mask[ruled_out];
    if (!slot) {
        std::string text;
        size_t from = 0;
        for (size_t k = 0; k < m_boundary_offsets.size(); ++k) {
            size_t at = m_boundary_offsets[k];
            text.append(m_relaxed_text, from, at - from);
            text += ruled_out & (1u << k) ? k_never : std::string_view("()");
            from = at + 2;
        }
        text.append(m_relaxed_text, from);
        slot = std::make_shared<RE2>(text, engine_options(m_options_case_sensitive));
    }
    return slot->ok() ? slot.get() : nullptr;
}

bool SearchPattern::find_in_line(std::string_view line, size_t& start, size_t& end) const
{
    if (!m_relaxed || is_ascii(line)) {
        re2::StringPiece found;
        if (!m_exact->Match(line, 0, line.size(), RE2::UNANCHORED, &found, 1))
            return false;
        start = static_cast<size_t>(found.data() - line.data());
        end = start + found.size();
        return true;
    }
    std::vector<re2::StringPiece> groups(static_cast<size_t>(m_groups) + 1);
    auto found = [&](size_t at) {
        start = at;
        end = at + groups[0].size();
        return true;
    };
    // Which boundaries can be ruled out one by one, each giving the engine another path.
    bool can_rule_out = m_boundary_groups.size() <= 31;
    size_t from = 0;
    for (int tries = 0; tries < k_max_tries_per_line && from <= line.size(); ++tries) {
        if (!m_relaxed->Match(line, from, line.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size())))
            return false;
        size_t at = static_cast<size_t>(groups[0].data() - line.data());
        uint32_t failed = failed_boundaries(line, groups);
        if (!failed)
            return found(at);
        // Another path may start here: the engine took the first one that ignores the
        // boundaries, so the paths through a boundary that failed are ruled out and the
        // same start is tried again ("a\b|ab" on "ab" then takes "ab").
        uint32_t ruled_out = 0;
        while (can_rule_out && (failed & ~ruled_out) && ++tries < k_max_tries_per_line) {
            ruled_out |= failed;
            auto const* other = without_boundaries(ruled_out);
            if (!other
                || !other->Match(line, at, line.size(), RE2::ANCHOR_START, groups.data(), static_cast<int>(groups.size())))
                break;
            failed = failed_boundaries(line, groups);
            if (!failed)
                return found(at);
        }
        if (at >= line.size())
            return false;
        from = next_char(line, at);
    }
    return false;
}

} // namespace zv::tools
