#include "literal_filter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv::tools {

namespace {

    constexpr size_t npos = std::string_view::npos;
    // Past this many, the bytes a line may start with are looked up line by line.
    constexpr size_t k_max_line_start_ranges = 6;

    bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
    bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
    char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
    char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

    // How common a byte is in source and prose, roughly; only the order matters.
    int commonness(char c)
    {
        // Letter frequencies of English text, in tenths of a percent.
        static constexpr int letters[26] = { 82, 15, 28, 43, 127, 22, 20, 61, 70, 2, 8, 40, 24, 67, 75, 19, 1, 60, 63,
            91, 28, 10, 24, 2, 20, 1 };
        if (is_lower(c))
            return letters[c - 'a'];
        if (is_upper(c))
            return letters[c - 'A'] / 4;
        if (c >= '0' && c <= '9')
            return c <= '2' ? 20 : 10;
        switch (c) {
        case ' ':
            return 200;
        case '_':
            return 30;
        case '.':
        case ',':
        case '(':
        case ')':
            return 18;
        case ';':
        case '=':
        case '*':
        case '/':
        case '-':
        case '"':
        case '\'':
        case ':':
            return 10;
        default:
            return 3;
        }
    }

    bool is_ascii(std::string_view text)
    {
        char const* p = text.data();
        char const* end = p + text.size();
#if defined(__SSE2__)
        for (; end - p >= 64; p += 64) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
            __m128i b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 16));
            __m128i c = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 32));
            __m128i d = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 48));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))))
                return false;
        }
#endif
        for (; p < end; ++p)
            if (static_cast<unsigned char>(*p) >= 0x80)
                return false;
        return true;
    }

    // Past an escape starting at `i` ("\Q" runs to its "\E").
    size_t skip_escape(std::string_view p, size_t i)
    {
        if (i + 1 < p.size() && p[i + 1] == 'Q') {
            auto end = p.find("\\E", i + 2);
            return end == npos ? p.size() : end + 2;
        }
        return std::min(p.size(), i + 2);
    }

    // Past a class starting at the "[" at `i`; npos when it does not close.
    size_t skip_class(std::string_view p, size_t i)
    {
        size_t j = i + 1;
        if (j < p.size() && p[j] == '^')
            ++j;
        if (j < p.size() && p[j] == ']')
            ++j; // a "]" first in a class is a member
        while (j < p.size()) {
            if (p[j] == '\\') {
                j = skip_escape(p, j);
            } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
                auto end = p.find(":]", j + 2);
                if (end == npos)
                    return npos;
                j = end + 2;
            } else if (p[j] == ']') {
                return j + 1;
            } else {
                ++j;
            }
        }
        return npos;
    }

    // Past the group opening at `i`; npos when it does not close.
    size_t skip_group(std::string_view p, size_t i)
    {
        int depth = 0;
        size_t j = i;
        while (j < p.size()) {
            char c = p[j];
            if (c == '\\') {
                j = skip_escape(p, j);
                continue;
            }
            if (c == '[') {
                j = skip_class(p, j);
                if (j == npos)
                    return npos;
                continue;
            }
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return j + 1;
            ++j;
        }
        return npos;
    }

    // Whether an alternation at the outermost level (or a pattern this reading cannot follow)
    // lets a match do without any one of its runs.
    bool may_skip_runs(std::string_view p)
    {
        size_t j = 0;
        while (j < p.size()) {
            char c = p[j];
            if (c == '\\') {
                j = skip_escape(p, j);
            } else if (c == '[') {
                j = skip_class(p, j);
                if (j == npos)
                    return true;
            } else if (c == '(') {
                j = skip_group(p, j);
                if (j == npos)
                    return true;
            } else if (c == '|' || c == ')') {
                return true;
            } else {
                ++j;
            }
        }
        return false;
    }

    bool is_punct(char c)
    {
        return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
    }

} // namespace

LiteralRun::LiteralRun(std::string_view run, bool fold)
    : m_fold(fold)
{
    m_run.reserve(run.size());
    for (char c : run)
        m_run += fold ? to_lower(c) : c;
    auto score = [&](size_t i) {
        char c = m_run[i];
        return fold && is_lower(c) ? commonness(c) + commonness(to_upper(c)) : commonness(c);
    };
    for (size_t i = 1; i < m_run.size(); ++i)
        if (score(i) < score(m_rare))
            m_rare = i;
    m_second = m_rare;
    for (size_t i = 0; i < m_run.size(); ++i)
        if (i != m_rare && (m_second == m_rare || score(i) < score(m_second)))
            m_second = i;
}

bool LiteralRun::equal_at(char const* at) const
{
    if (!m_fold)
        return std::memcmp(at, m_run.data(), m_run.size()) == 0;
    for (size_t i = 0; i < m_run.size(); ++i)
        if (to_lower(at[i]) != m_run[i])
            return false;
    return true;
}

namespace {
    // Thirty-two bytes compared at once; the compiler's vector operations, so that one loop
    // serves every processor (two SSE2 halves, or one AVX2 register where there is AVX2).
    using Lanes = char __attribute__((vector_size(32)));
    constexpr std::ptrdiff_t k_lanes = sizeof(Lanes);
    // Vectors are tested two or four at a time: taking a vector apart to test it costs more than
    // comparing it, and what is looked for is rare.
    constexpr std::ptrdiff_t k_block = 4 * k_lanes;

    bool any_lane(Lanes const& v)
    {
        uint64_t words[sizeof v / 8];
        std::memcpy(words, &v, sizeof v);
        return (words[0] | words[1] | words[2] | words[3]) != 0;
    }
} // namespace

// Thirty-two starting places at a time, kept only where both of the run's rarest bytes sit in
// place (in either case when folding), so that common bytes rarely stop the scan: it is most of
// a search's own time on a tree of small files.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
char const* LiteralRun::scan_lanes(char const* p, char const* last) const
{
    // A letter matched in either case is the byte with its case bit set: one test per byte.
    auto set_to = [&](Lanes& mask, Lanes& value, char c) {
        bool letter = m_fold && is_lower(c);
        std::memset(&mask, letter ? 0x20 : 0, sizeof mask);
        std::memset(&value, c, sizeof value);
    };
    Lanes m1, v1, m2, v2;
    set_to(m1, v1, m_run[m_rare]);
    set_to(m2, v2, m_run[m_second]);
    auto hits_at = [&](char const* at, Lanes& hits) {
        Lanes x;
        Lanes y;
        std::memcpy(&x, at + m_rare, sizeof x);
        std::memcpy(&y, at + m_second, sizeof y);
        hits = ((x | m1) == v1) & ((y | m2) == v2);
    };
    // The run's place among the 32 places from `at`, else null.
    auto in_lanes = [&](char const* at) -> char const* {
        Lanes hits;
        hits_at(at, hits);
        if (!any_lane(hits))
            return nullptr;
        for (std::ptrdiff_t i = 0; i < k_lanes; ++i)
            if (hits[i] && equal_at(at + i))
                return at + i;
        return nullptr;
    };
    for (; last - p >= k_block - 1; p += k_block) {
        Lanes h0, h1, h2, h3;
        hits_at(p, h0);
        hits_at(p + k_lanes, h1);
        hits_at(p + 2 * k_lanes, h2);
        hits_at(p + 3 * k_lanes, h3);
        Lanes any = (h0 | h1) | (h2 | h3);
        if (!any_lane(any))
            continue;
        for (std::ptrdiff_t v = 0; v < 4; ++v)
            if (auto* found = in_lanes(p + v * k_lanes))
                return found;
    }
    for (; last - p >= k_lanes - 1; p += k_lanes)
        if (auto* found = in_lanes(p))
            return found;
    return p;
}

size_t LiteralRun::find(std::string_view text, size_t from) const
{
    size_t n = m_run.size();
    if (n == 0 || text.size() < n || from > text.size() - n)
        return npos;
    char const* base = text.data();
    char const* last = base + (text.size() - n); // the last place the run can start
    char const* p = scan_lanes(base + from, last);
    for (; p <= last; ++p)
        if (equal_at(p))
            return static_cast<size_t>(p - base);
    return npos;
}

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
PieceBytes scan_piece(std::string_view piece)
{
    char const* p = piece.data();
    char const* end = p + piece.size();
    using Bytes = unsigned char __attribute__((vector_size(32)));
    Bytes high {};
    // Eight vectors at a time: their least byte is zero where one holds a NUL.
    for (; end - p >= 2 * k_block; p += 2 * k_block) {
        Bytes least;
        std::memcpy(&least, p, sizeof least);
        Bytes all = least;
#pragma GCC unroll 8
        for (std::ptrdiff_t k = 1; k < 8; ++k) {
            Bytes v;
            std::memcpy(&v, p + k * k_lanes, sizeof v);
            least = least < v ? least : v;
            all |= v;
        }
        Lanes nul = (Lanes)(least == Bytes {});
        if (any_lane(nul))
            break;
        high |= all;
    }
    bool ascii = true;
    for (std::ptrdiff_t i = 0; i < k_lanes; ++i)
        ascii = ascii && high[i] < 0x80;
    for (; p < end; ++p) {
        if (*p == '\0')
            return { static_cast<size_t>(p - piece.data()), ascii };
        ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
    }
    return { npos, ascii };
}

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
uint64_t count_newlines(std::string_view text)
{
    char const* p = text.data();
    char const* end = p + text.size();
    Lanes newline;
    std::memset(&newline, '\n', sizeof newline);
    uint64_t n = 0;
    while (end - p >= k_lanes) {
        // Each lane counts down once per line feed, at most 255 times before it is summed.
        Lanes counts {};
        for (int k = 0; k < 255 && end - p >= k_lanes; ++k, p += k_lanes) {
            Lanes x;
            std::memcpy(&x, p, sizeof x);
            counts += x == newline;
        }
        for (std::ptrdiff_t i = 0; i < k_lanes; ++i)
            n += static_cast<unsigned char>(-counts[i]);
    }
    for (; p < end; ++p)
        n += *p == '\n';
    return n;
}

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
size_t next_line_start(
    std::string_view text, size_t from, std::vector<std::pair<unsigned char, unsigned char>> const& ranges)
{
    using Bytes = unsigned char __attribute__((vector_size(32)));
    char const* base = text.data();
    size_t n = text.size();
    auto starts = [&](unsigned char c) {
        for (auto [lo, hi] : ranges)
            if (c >= lo && c <= hi)
                return true;
        return false;
    };
    // Made once, whole: a vector read back from smaller stores in the loop would stall it.
    Bytes const newline = Bytes {} + '\n';
    Bytes lows[k_max_line_start_ranges];
    Bytes widths[k_max_line_start_ranges];
    size_t count = std::min(ranges.size(), k_max_line_start_ranges);
    for (size_t k = 0; k < count; ++k) {
        lows[k] = Bytes {} + ranges[k].first;
        widths[k] = Bytes {} + static_cast<unsigned char>(ranges[k].second - ranges[k].first);
    }
    size_t i = from;
    // A line feed at each place, the byte after it one of the ranges: rare, so whole vectors pass.
    for (; i + k_lanes + 1 <= n; i += k_lanes) {
        Bytes x;
        Bytes y;
        std::memcpy(&x, base + i, sizeof x);
        std::memcpy(&y, base + i + 1, sizeof y);
        Bytes in {};
        for (size_t k = 0; k < count; ++k)
            in |= (Bytes)((Bytes)(y - lows[k]) <= widths[k]);
        Lanes hits = (Lanes)((Bytes)(x == newline) & in);
        if (!any_lane(hits))
            continue;
        for (std::ptrdiff_t k = 0; k < k_lanes; ++k)
            if (hits[k])
                return i + static_cast<size_t>(k) + 1;
    }
    for (; i < n; ++i)
        if (base[i] == '\n' && i + 1 < n && starts(static_cast<unsigned char>(base[i + 1])))
            return i + 1;
    return npos;
}

bool SearchLiterals::whole_exact_in(std::string_view text, bool ascii) const
{
    if (!whole)
        return false;
    if (!whole->folds())
        return true;
    auto run = whole->text();
    if (run.find_first_of("ks") == npos)
        return true;
    if (ascii || is_ascii(text))
        return true;
    // Each lead byte found, then its continuation bytes tested: faster than a search for the
    // whole sequence.
    auto holds = [&](std::string_view bytes) {
        char const* p = text.data();
        char const* end = p + text.size();
        while (auto* lead = static_cast<char const*>(std::memchr(p, bytes[0], static_cast<size_t>(end - p)))) {
            if (static_cast<size_t>(end - lead) >= bytes.size() && std::memcmp(lead, bytes.data(), bytes.size()) == 0)
                return true;
            p = lead + 1;
        }
        return false;
    };
    return !holds("\xC5\xBF") && !holds("\xE2\x84\xAA");
}

namespace {

    // The pattern's top-level branches; one branch when it has no top-level "|", none when a
    // group or class does not close.
    std::vector<std::string_view> top_level_branches(std::string_view p)
    {
        std::vector<std::string_view> out;
        size_t start = 0;
        size_t j = 0;
        while (j < p.size()) {
            char c = p[j];
            if (c == '\\') {
                j = skip_escape(p, j);
            } else if (c == '[' || c == '(') {
                j = c == '[' ? skip_class(p, j) : skip_group(p, j);
                if (j == npos)
                    return {};
            } else if (c == ')') {
                return {};
            } else {
                if (c == '|') {
                    out.push_back(p.substr(start, j - start));
                    start = j + 1;
                }
                ++j;
            }
        }
        out.push_back(p.substr(start));
        return out;
    }

    // Every lead byte of a character outside ASCII.
    void add_non_ascii(std::array<bool, 256>& set)
    {
        for (int b = 0xC2; b <= 0xF4; ++b)
            set[static_cast<size_t>(b)] = true;
    }

    void add_range(std::array<bool, 256>& set, char lo, char hi)
    {
        for (int b = static_cast<unsigned char>(lo); b <= static_cast<unsigned char>(hi); ++b)
            set[static_cast<size_t>(b)] = true;
    }

    // The bytes "\d", "\w" or "\s" can begin with; false for another escape.
    bool add_class_escape(std::array<bool, 256>& set, char d)
    {
        switch (d) {
        case 'd':
            add_range(set, '0', '9');
            break;
        case 'w':
            add_range(set, '0', '9');
            add_range(set, 'a', 'z');
            add_range(set, 'A', 'Z');
            set['_'] = true;
            break;
        case 's':
            for (char c : std::string_view(" \t\v\f\r"))
                set[static_cast<unsigned char>(c)] = true;
            break;
        default:
            return false;
        }
        add_non_ascii(set);
        return true;
    }

    void add_letter(std::array<bool, 256>& set, char c, bool fold)
    {
        set[static_cast<unsigned char>(c)] = true;
        if (fold) {
            set[static_cast<unsigned char>(to_lower(c))] = true;
            set[static_cast<unsigned char>(to_upper(c))] = true;
            if (to_lower(c) == 'k' || to_lower(c) == 's')
                add_non_ascii(set); // the Kelvin sign and the long s fold onto them
        }
    }

    // The bytes a line matching "^" + `p` can begin with, when the first thing after the anchor
    // is one plain character, "\d", "\w", "\s" or a plain class, and is not optional.
    std::optional<std::array<bool, 256>> line_start_bytes(std::string_view p, bool fold)
    {
        if (!p.starts_with('^') || p.size() < 2)
            return std::nullopt;
        std::array<bool, 256> set {};
        size_t i = 1;
        char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size())
                return std::nullopt;
            char d = p[i + 1];
            if (is_punct(d))
                add_letter(set, d, fold);
            else if (!add_class_escape(set, d))
                return std::nullopt;
            i += 2;
        } else if (c == '[') {
            size_t end = skip_class(p, i);
            if (end == npos || p[i + 1] == '^')
                return std::nullopt;
            for (size_t j = i + 1; j + 1 < end;) {
                char m = p[j];
                if (m == '\\' && j + 2 < end) {
                    char d = p[j + 1];
                    if (is_punct(d))
                        add_letter(set, d, fold);
                    else if (!add_class_escape(set, d))
                        return std::nullopt;
                    j += 2;
                } else if (m == '[' || static_cast<unsigned char>(m) >= 0x80) {
                    return std::nullopt; // named classes and characters outside ASCII
                } else if (j + 3 < end && p[j + 1] == '-' && p[j + 2] != ']') {
                    if (static_cast<unsigned char>(p[j + 2]) >= 0x80 || p[j + 2] == '\\')
                        return std::nullopt;
                    for (char r = m; r <= p[j + 2] && r != 0x7F; ++r)
                        add_letter(set, r, fold);
                    j += 3;
                } else {
                    add_letter(set, m, fold);
                    ++j;
                }
            }
            i = end;
        } else if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F
            && !std::strchr(".^$|()*+?{}[]", c)) {
            add_letter(set, c, fold);
            ++i;
        } else {
            return std::nullopt;
        }
        char after = i < p.size() ? p[i] : '\0';
        if (after == '*' || after == '?' || (after == '{' && i + 1 < p.size() && p[i + 1] == '0'))
            return std::nullopt;
        return set;
    }

} // namespace

SearchLiterals search_literals(std::string_view p, bool case_sensitive)
{
    SearchLiterals out;
    if (p.empty())
        return out;
    // An inline flag may turn folding on for a part of the pattern.
    bool any_flag = p.find("(?") != npos;
    if (may_skip_runs(p)) {
        auto branches = top_level_branches(p);
        if (branches.size() < 2)
            return out;
        for (auto branch : branches) {
            auto inner = search_literals(branch, case_sensitive && !any_flag);
            if (!inner.required) {
                out.any_of.clear();
                return out;
            }
            out.any_of.push_back(std::move(*inner.required));
        }
        return out;
    }
    if (!any_flag)
        out.line_start = line_start_bytes(p, !case_sensitive);
    if (out.line_start) {
        auto const& bytes = *out.line_start;
        for (int b = 0; b < 256; ++b) {
            if (!bytes[static_cast<size_t>(b)])
                continue;
            if (!out.line_start_ranges.empty() && out.line_start_ranges.back().second + 1 == b)
                out.line_start_ranges.back().second = static_cast<unsigned char>(b);
            else
                out.line_start_ranges.emplace_back(static_cast<unsigned char>(b), static_cast<unsigned char>(b));
        }
        if (out.line_start_ranges.size() > k_max_line_start_ranges)
            out.line_start_ranges.clear();
    }
    bool fold = !case_sensitive || any_flag;
    std::vector<std::string> runs;
    std::string run;
    std::string whole;
    bool plain = true;
    auto end_run = [&] {
        if (!run.empty())
            runs.push_back(std::move(run));
        run.clear();
    };
    auto not_plain = [&] {
        plain = false;
        end_run();
    };
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        char literal = 0;
        size_t next = i + 1;
        if (c == '\\') {
            char d = i + 1 < p.size() ? p[i + 1] : '\0';
            if (is_punct(d)) {
                literal = d;
                next = i + 2;
            } else if (d != '\0' && std::strchr("bBAzdDwWsS", d)) {
                not_plain();
                i += 2;
                continue;
            } else {
                // Escapes of other lengths (\x{..}, \p{..}, \Q..\E, octal): the rest is not read.
                not_plain();
                break;
            }
        } else if (c == '[' || c == '(') {
            not_plain();
            i = c == '[' ? skip_class(p, i) : skip_group(p, i);
            if (i == npos)
                break;
            continue;
        } else if (c == '{') {
            not_plain();
            auto close = p.find('}', i);
            if (close == npos)
                break;
            i = close + 1;
            continue;
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F
            || std::strchr(".^$|)*+?}]", c)) {
            not_plain();
            ++i;
            continue;
        } else {
            literal = c;
        }
        char after = next < p.size() ? p[next] : '\0';
        if (after == '*' || after == '?' || after == '{') {
            not_plain(); // optional: the quantifier is read next
            i = next;
            continue;
        }
        whole += literal;
        // Letters that a character outside ASCII folds onto end a run, as a byte scan would miss it.
        if (fold && (to_lower(literal) == 'k' || to_lower(literal) == 's'))
            end_run();
        else
            run += literal;
        if (after == '+')
            not_plain(); // repeated: what follows need not touch it
        i = next;
    }
    end_run();
    if (plain && !whole.empty())
        out.whole.emplace(whole, fold);
    std::string const* longest = nullptr;
    for (auto const& r : runs)
        if (r.size() >= 2 && (!longest || r.size() > longest->size()))
            longest = &r;
    if (longest)
        out.required.emplace(*longest, fold);
    return out;
}

} // namespace zv::tools
