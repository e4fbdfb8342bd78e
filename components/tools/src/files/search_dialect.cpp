/*
 * Rewrites a search pattern from rg's regex syntax into the one RE2 accepts, and words RE2's own
 * errors in French. One left-to-right scan copies what both read alike and translates flags,
 * escapes, Unicode properties and classes as it meets them. A class that RE2 cannot express is
 * computed instead: RE2 runs its pieces over a text of all scalar values, the sorted code point
 * ranges found there are combined by set algebra, and the result is written back as one explicit
 * class. The scanning methods share one cursor, and the first refusal ends the translation.
 */
#include "search_dialect.hpp"
#include "wide_text.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace zv::tools {

namespace {

    using Ranges = std::vector<std::pair<char32_t, char32_t>>;
    // Inclusive upper bound: the scan text stops here, and complement() closes its last range
    // here.
    constexpr char32_t k_last_code_point = 0x10FFFF;

    // The French message for a pattern turned down during translation; to_engine_dialect() unwraps
    // it into a plain string.
    struct Refusal {
        std::string text;
    };

    // Long names of the general categories, as rg takes them, to the engine's short ones; the
    // keys are loose (lower case, no "_", "-" or space), as rg matches them.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 38> k_categories { {
        { "letter", "L" }, { "casedletter", "L" }, { "uppercaseletter", "Lu" }, { "lowercaseletter", "Ll" },
        { "titlecaseletter", "Lt" }, { "modifierletter", "Lm" }, { "otherletter", "Lo" }, { "mark", "M" },
        { "combiningmark", "M" }, { "nonspacingmark", "Mn" }, { "spacingmark", "Mc" }, { "enclosingmark", "Me" },
        { "number", "N" }, { "decimalnumber", "Nd" }, { "digit", "Nd" }, { "letternumber", "Nl" },
        { "othernumber", "No" }, { "punctuation", "P" }, { "connectorpunctuation", "Pc" },
        { "dashpunctuation", "Pd" }, { "openpunctuation", "Ps" }, { "closepunctuation", "Pe" },
        { "initialpunctuation", "Pi" }, { "finalpunctuation", "Pf" }, { "otherpunctuation", "Po" },
        { "symbol", "S" }, { "mathsymbol", "Sm" }, { "currencysymbol", "Sc" }, { "modifiersymbol", "Sk" },
        { "othersymbol", "So" }, { "separator", "Z" }, { "spaceseparator", "Zs" }, { "lineseparator", "Zl" },
        { "paragraphseparator", "Zp" }, { "other", "C" }, { "control", "Cc" }, { "format", "Cf" },
        { "privateuse", "Co" },
    } };

    std::string loose(std::string_view name)
    {
        // Lowers ASCII capitals and leaves other bytes alone: "Lowercase_Letter" gives
        // "lowercaseletter", "Lu" gives "lu".
        std::string out;
        for (char c : name)
            if (c != '_' && c != '-' && c != ' ')
                out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return out;
    }

    bool engine_knows_property(std::string const& name)
    {
        // Compiling the property is the test itself. Logging is off because RE2 logs a failed
        // compile by default, and a miss is an ordinary answer here.
        RE2::Options options;
        options.set_log_errors(false);
        return RE2("\\p{" + name + "}", options).ok();
    }

    // The engine's name for a property rg knows, "ASCII" for the one the engine lacks; none
    // when the engine has no such class.
    std::optional<std::string> property_name(std::string_view raw)
    {
        // A leading "^" is set aside for the lookup and put back on the result, so that the caller
        // can weigh it against "\P".
        std::string_view name = raw;
        bool negated = name.starts_with('^');
        if (negated)
            name.remove_prefix(1);
        // The key has to be one of the accepted ones but is then dropped: "sc=Greek" is looked up
        // exactly like "Greek".
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            auto key = loose(name.substr(0, eq));
            if (key != "script" && key != "sc" && key != "scriptextensions" && key != "scx" && key != "generalcategory"
                && key != "gc")
                return std::nullopt;
            name = name.substr(eq + 1);
        }
        auto key = loose(name);
        std::string found;
        if (key == "ascii")
            found = "ASCII";
        else if (key == "any")
            found = "Any";
        // Short names are compared loosely too, so "lu" and "LU" both give "Lu". A name found here
        // skips the engine check below, which is for scripts.
        for (auto const& [long_name, short_name] : k_categories)
            if (key == long_name || key == loose(short_name))
                found = short_name;
        if (found.empty()) {
            // A script: the engine spells it in title case with underscores ("Old_Italic").
            bool start = true;
            for (char c : name) {
                if (c == '_' || c == '-' || c == ' ') {
                    found += '_';
                    start = true;
                    continue;
                }
                // `start` marks the first letter after a separator: "OLD-italic" becomes
                // "Old_Italic".
                found += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                                                       : (!start && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
                start = false;
            }
            // The spelling built above is a candidate until the engine confirms it. Without this
            // test an unknown name would reach the translated pattern instead of being refused by
            // its own name.
            if (!engine_knows_property(found))
                return std::nullopt;
        }
        return (negated ? "^" : "") + found;
    }

    std::string hex_escape(char32_t c)
    {
        // Digits come out lowest first and go in at the front: 0xE9 yields "9", then "E9". The
        // loop runs at least once, so 0 gives "\x{0}" and not empty braces.
        constexpr char digits[] = "0123456789ABCDEF";
        std::string hex;
        do {
            hex.insert(hex.begin(), digits[c & 0xF]);
            c >>= 4;
        } while (c);
        return "\\x{" + hex + "}";
    }

    bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // Every scalar value in order, as UTF-8: the runs a class matches in it are its ranges.
    std::string const& every_code_point()
    {
        // Built on the first call and shared by the later ones. The reserve covers the full size:
        // 128 one-byte, 1,920 two-byte, 61,440 three-byte and 1,048,576 four-byte characters make
        // 4,382,592 bytes.
        static std::string const text = [] {
            std::string out;
            out.reserve(4'400'000);
            for (char32_t c = 0; c <= k_last_code_point; ++c) {
                // Surrogates are not scalar values and have no valid UTF-8 form. Leaving them out
                // makes U+D7FF and U+E000 neighbours, so a run that holds both is read as a single
                // range across the gap.
                if (c >= 0xD800 && c <= 0xDFFF)
                    continue;
                append_utf8(out, c);
            }
            return out;
        }();
        return text;
    }

    char32_t decode_at(std::string_view text, size_t at)
    {
        // Needs `at` on the first byte of a valid UTF-8 sequence; nothing is checked. The lead
        // byte tells the length: C3 A9 takes the second branch and gives (0x03 << 6) | 0x29 =
        // 0xE9.
        auto b = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
        if (b(0) < 0x80)
            return b(0);
        if (b(0) < 0xE0)
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        if (b(0) < 0xF0)
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }

    // The code points a class of the engine's syntax holds, folded as the search folds.
    std::expected<Ranges, Refusal> ranges_of(std::string const& engine_class, bool case_sensitive)
    {
        // Wrapping the class as "(class+)" makes each match a maximal run of neighbouring code
        // points, and the group hands that run back. It also works when the class is already a
        // "(?-i:[...])" group made by class_text().
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(case_sensitive);
        RE2 runs("(" + engine_class + "+)", options);
        if (!runs.ok())
            return std::unexpected(Refusal { "classe de caractères invalide " + engine_class + " (" + runs.error() + ")" });
        Ranges out;
        std::string_view all = every_code_point();
        // `rest` shrinks from the front after each match but still points into `all`, so pointer
        // differences give offsets in the full text. The "+" rules out empty matches, so the loop
        // moves on each time. The ranges come out sorted and disjoint, as complement() needs.
        re2::StringPiece rest(all.data(), all.size());
        re2::StringPiece run;
        while (RE2::FindAndConsume(&rest, runs, &run)) {
            auto from = static_cast<size_t>(run.data() - all.data());
            size_t last = from + run.size() - 1;
            // The run ends on the last byte of a character; stepping back over continuation bytes
            // (10xxxxxx) finds the lead byte decode_at() needs.
            while ((static_cast<unsigned char>(all[last]) & 0xC0) == 0x80)
                --last;
            out.emplace_back(decode_at(all, from), decode_at(all, last));
        }
        return out;
    }

    Ranges complement(Ranges const& set)
    {
        // Needs sorted, disjoint ranges, and yields the gaps between them: {61-7A} gives {0-60,
        // 7B-10FFFF}. An empty set gives the full range.
        Ranges out;
        char32_t next = 0;
        for (auto [a, b] : set) {
            if (a > next)
                out.emplace_back(next, a - 1);
            // After a range that ends at 0x10FFFF this is 0x110000, which still fits in char32_t
            // and keeps the last test from adding a range.
            next = b + 1;
        }
        if (next <= k_last_code_point)
            out.emplace_back(next, k_last_code_point);
        return out;
    }

    Ranges normalized(Ranges set)
    {
        // Sorting by start lets one pass merge each range with the last one kept. The "+ 1" joins
        // ranges that merely touch: 61-63 and 64-66 become 61-66.
        std::sort(set.begin(), set.end());
        Ranges out;
        for (auto r : set) {
            if (!out.empty() && r.first <= out.back().second + 1)
                out.back().second = std::max(out.back().second, r.second);
            else
                out.push_back(r);
        }
        return out;
    }

    Ranges united(Ranges a, Ranges const& b)
    {
        // Appending breaks the order, so the result goes through normalized() to be fit for
        // complement() again.
        a.insert(a.end(), b.begin(), b.end());
        return normalized(std::move(a));
    }

    Ranges intersected(Ranges const& a, Ranges const& b)
    {
        // By De Morgan's law, what is in both sets is what neither complement holds. For 61-66 and
        // 64-6B the complements unite to {0-63, 67-10FFFF}, whose complement is 64-66.
        return complement(united(complement(a), complement(b)));
    }

    Ranges without(Ranges const& a, Ranges const& b) { return intersected(a, complement(b)); }

    // The class of a worked-out set, kept from folding again: its operands were folded already,
    // as rg folds them, before the operation.
    std::string class_text(Ranges const& set)
    {
        if (set.empty())
            return "[^\\x00-\\x{10FFFF}]"; // a class that holds nothing
        // Each bound is written as a hex escape, so "]", "^" or "-" in the set cannot be read as
        // class syntax. The set {64-66} gives "(?-i:[\x{64}-\x{66}])".
        std::string out = "(?-i:[";
        for (auto [a, b] : set) {
            out += hex_escape(a);
            if (b != a)
                out += "-" + hex_escape(b);
        }
        return out + "])";
    }

    // Holds the cursor for one pass over one pattern. Each method starts at `m_i` and leaves it
    // after the text it consumed, and run() does not reset it, so an object serves for a single
    // run.
    class Translator {
    public:
        Translator(std::string_view pattern, bool case_sensitive)
            : m_p(pattern)
            , m_case_sensitive(case_sensitive)
        {
        }

        std::expected<std::string, Refusal> run()
        {
            // The main loop handles one construct per turn. Characters with no special case, and
            // faulty syntax not caught here, are copied unchanged so that the engine judges them.
            std::string out;
            std::vector<bool> verbose_outside; // the mode to restore at each group's end
            bool verbose = false;
            while (m_i < m_p.size()) {
                char c = m_p[m_i];
                // This comes before the line feed test because in verbose mode a raw line feed is
                // mere layout; the other order would refuse any pattern laid out over several
                // lines.
                if (verbose && skip_space())
                    continue;
                if (c == '\n')
                    return std::unexpected(line_feed());
                // Quoted text is copied whole, so that a "[" or a space in "\Qa[ b\E" neither
                // opens a class nor gets skipped. Without "\E" the quote runs to the end of the
                // pattern.
                if (m_p.substr(m_i).starts_with("\\Q")) {
                    auto end = m_p.find("\\E", m_i + 2);
                    size_t stop = end == std::string_view::npos ? m_p.size() : end + 2;
                    out += m_p.substr(m_i, stop - m_i);
                    m_i = stop;
                    continue;
                }
                if (c == '\\') {
                    auto escape = translate_escape(false);
                    if (!escape)
                        return std::unexpected(escape.error());
                    out += escape->text;
                    if (escape->line_feed)
                        return std::unexpected(line_feed());
                    continue;
                }
                if (c == '[') {
                    auto cls = translate_class(verbose);
                    if (!cls)
                        return std::unexpected(cls.error());
                    out += *cls;
                    continue;
                }
                if (c == '(') {
                    if (m_p.substr(m_i).starts_with("(?") && m_i + 2 < m_p.size()) {
                        // On success flag_group() has already moved `m_i`. When it returns none
                        // the cursor has not moved, and a group such as "(?P<n>" is handled below
                        // like a plain "(".
                        auto flags = flag_group();
                        if (flags) {
                            auto const& [text, sets_verbose, opens] = *flags;
                            out += text;
                            if (opens) {
                                // The outer mode is saved before the group's own flags apply, so
                                // the matching ")" can bring it back.
                                verbose_outside.push_back(verbose);
                                verbose = sets_verbose.value_or(verbose);
                            } else {
                                // Nothing is pushed, since "(?x)" opens no group; the enclosing
                                // group's entry undoes it. In "(a(?x) b) c" the space before "b"
                                // goes and the one before "c" stays.
                                verbose = sets_verbose.value_or(verbose);
                            }
                            continue;
                        }
                    }
                    verbose_outside.push_back(verbose);
                    out += c;
                    ++m_i;
                    continue;
                }
                if (c == ')') {
                    // A ")" without a partner leaves the mode alone and is copied, so that the
                    // engine reports it. Calling back() on an empty vector would be undefined.
                    if (!verbose_outside.empty()) {
                        verbose = verbose_outside.back();
                        verbose_outside.pop_back();
                    }
                }
                out += c;
                ++m_i;
            }
            return out;
        }

    private:
        // One translated escape. When `set` is filled, `text` is empty and the class must be
        // computed. `line_feed` leaves the decision to the caller: run() refuses at once, while a
        // class counts it among its members.
        struct Escape {
            std::string text;
            bool line_feed { false };
            std::optional<Ranges> set; // a member a class cannot write as text ("\P{ASCII}")
        };

        static Refusal line_feed()
        {
            return { "un saut de ligne (\\n) ne peut jamais correspondre : la recherche lit ligne par ligne et aucune "
                     "correspondance ne franchit la fin d'une ligne ; chercher les lignes une à une" };
        }

        // Skips white space and a "#" comment in verbose mode; true when something was skipped.
        bool skip_space()
        {
            char c = m_p[m_i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++m_i;
                return true;
            }
            if (c == '#') {
                auto nl = m_p.find('\n', m_i);
                m_i = nl == std::string_view::npos ? m_p.size() : nl + 1;
                return true;
            }
            return false;
        }

        struct FlagGroup {
            std::string text;
            std::optional<bool> verbose;
            bool opens; // "(?flags:" opens a group; "(?flags)" sets the flags until the group's end
        };

        // "(?flags)" or "(?flags:" with the flags the engine lacks (x, u) taken out; none for
        // any other "(?" group.
        std::optional<FlagGroup> flag_group()
        {
            // "x" is not passed on but tracked in `verbose`, since the translation strips the
            // layout itself. "(?ix-u:" gives "(?i:" with verbose on, and a group without "x"
            // leaves `verbose` unset, which keeps the current mode.
            size_t j = m_i + 2;
            std::string kept;
            std::optional<bool> sets_verbose;
            bool negative = false;
            for (; j < m_p.size(); ++j) {
                char f = m_p[j];
                if (f == ')' || f == ':')
                    break;
                if (f == '-') {
                    negative = true;
                    kept += f;
                } else if (f == 'x') {
                    sets_verbose = !negative;
                } else if (f == 'u') {
                    // Unicode is always on here.
                } else if (f == 'i' || f == 'm' || f == 's' || f == 'U') {
                    kept += f;
                } else {
                    return std::nullopt;
                }
            }
            // Flags that run to the end of the pattern are not taken: the text is copied unchanged
            // and the engine reports the open group.
            if (j >= m_p.size())
                return std::nullopt;
            bool opens = m_p[j] == ':';
            m_i = j + 1;
            // Removing "x" or "u" can leave a bare "-" behind: "(?i-u)" has kept "i-" and must
            // become "(?i)". "(?-x)" keeps nothing and becomes empty text.
            while (!kept.empty() && kept.back() == '-')
                kept.pop_back();
            if (kept.empty())
                return FlagGroup { opens ? "(?:" : "", sets_verbose, opens };
            return FlagGroup { "(?" + kept + (opens ? ":" : ")"), sets_verbose, opens };
        }

        // The escape at `m_i` in the engine's syntax; inside a class, classes become members.
        std::expected<Escape, Refusal> translate_escape(bool in_class)
        {
            // A lone final backslash is passed on for the engine to report; moving the cursor ends
            // the caller's loop.
            if (m_i + 1 >= m_p.size()) {
                ++m_i;
                return Escape { "\\" };
            }
            char d = m_p[m_i + 1];
            auto code_point = [&](size_t from, size_t fixed) -> std::expected<Escape, Refusal> {
                std::string hex;
                size_t j = from;
                if (j < m_p.size() && m_p[j] == '{') {
                    auto close = m_p.find('}', j);
                    if (close == std::string_view::npos)
                        return std::unexpected(Refusal { "accolade fermante manquante après \\" + std::string(1, d) });
                    hex = std::string(m_p.substr(j + 1, close - j - 1));
                    j = close + 1;
                } else {
                    hex = std::string(m_p.substr(j, std::min(fixed, m_p.size() - j)));
                    j += hex.size();
                    // Too few characters left clears `hex`, which sends the escape to the refusal
                    // below.
                    if (hex.size() != fixed)
                        hex.clear();
                }
                // The digit test and the limit of 8 digits come before std::stoul, which would
                // throw on text with no number and would accept a sign or stop early at a stray
                // character.
                if (hex.empty() || hex.size() > 8 || !std::all_of(hex.begin(), hex.end(), is_hex))
                    return std::unexpected(Refusal { "séquence \\" + std::string(m_p.substr(m_i + 1, j - m_i - 1))
                        + " invalide : attendu \\u suivi de 4 chiffres hexadécimaux, \\U de 8, ou l'un ou l'autre "
                          "suivi de {…}" });
                auto value = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
                if (value > k_last_code_point || (value >= 0xD800 && value <= 0xDFFF))
                    return std::unexpected(
                        Refusal { "\\" + std::string(m_p.substr(m_i + 1, j - m_i - 1)) + " n'est pas un caractère Unicode" });
                m_i = j;
                return Escape { hex_escape(value), value == '\n' };
            };
            if (d == 'u')
                return code_point(m_i + 2, 4);
            if (d == 'U')
                return code_point(m_i + 2, 8);
            if (d == 'x') {
                size_t j = m_i + 2;
                if (j < m_p.size() && m_p[j] == '{')
                    return code_point(j, 0);
                // The two-digit form is copied as it stands, malformed or not. It is decoded just
                // to notice "\x0A", which names a line feed as surely as "\n" does.
                std::string hex(m_p.substr(j, std::min<size_t>(2, m_p.size() - j)));
                bool lf = hex.size() == 2 && std::all_of(hex.begin(), hex.end(), is_hex) && std::stoul(hex, nullptr, 16) == '\n';
                m_i = j + hex.size();
                return Escape { "\\x" + hex, lf };
            }
            if (d == 'n') {
                m_i += 2;
                return Escape { "\\n", true };
            }
            if (in_class && (d == 'w' || d == 's' || d == 'd' || d == 'W' || d == 'S' || d == 'D')) {
                // Unicode meanings, as outside classes; a complement only as a set.
                m_i += 2;
                auto body = d == 'w' || d == 'W' ? std::string(k_word_body)
                    : d == 's' || d == 'S'       ? std::string(k_space_body)
                                                 : std::string("\\p{Nd}");
                if (d == 'w' || d == 's' || d == 'd')
                    return Escape { body };
                // The positive class is measured first and then inverted: "[\D]" takes the ranges
                // of "[\p{Nd}]" and keeps the rest. The returned set makes the caller compute the
                // whole class.
                auto set = ranges_of("[" + body + "]", true);
                if (!set)
                    return std::unexpected(set.error());
                return Escape { "", false, complement(*set) };
            }
            if (d == 'p' || d == 'P') {
                size_t j = m_i + 2;
                std::string_view name;
                if (j < m_p.size() && m_p[j] == '{') {
                    auto close = m_p.find('}', j);
                    if (close == std::string_view::npos)
                        return std::unexpected(Refusal { "accolade fermante manquante après \\" + std::string(1, d) });
                    name = m_p.substr(j + 1, close - j - 1);
                    j = close + 1;
                } else {
                    name = m_p.substr(j, std::min<size_t>(1, m_p.size() - j));
                    j += name.size();
                }
                auto raw = std::string(m_p.substr(m_i, j - m_i));
                auto engine = property_name(name);
                if (!engine)
                    return std::unexpected(Refusal { "la propriété Unicode " + raw
                        + " n'est pas offerte : seules le sont les catégories générales (\\p{L}, \\p{Lu}, \\p{Letter}…), "
                          "les écritures (\\p{Greek}, \\p{sc=Greek}…), \\p{ASCII} et \\p{Any}" });
                m_i = j;
                // Two negations cancel out: "\P{^Greek}" has both and becomes "\p{Greek}", while
                // either one alone gives "\P{Greek}".
                bool negated = (d == 'P') != engine->starts_with('^');
                auto bare = engine->starts_with('^') ? engine->substr(1) : *engine;
                if (bare != "ASCII")
                    return Escape { std::string("\\") + (negated ? "P" : "p") + "{" + bare + "}" };
                // Inside a class the range joins the other members, so it carries no brackets of
                // its own. The negated form has no such spelling there and is returned as the set
                // 80-10FFFF.
                if (!negated)
                    return Escape { in_class ? "\\x00-\\x7F" : "[\\x00-\\x7F]" };
                if (!in_class)
                    return Escape { "[^\\x00-\\x7F]" };
                return Escape { "", false, Ranges { { 0x80, k_last_code_point } } };
            }
            // Other escapes are copied with the character after the backslash, which keeps "\[" or
            // "\(" from being taken as the start of a class or group on the next turn.
            auto text = std::string(m_p.substr(m_i, 2));
            m_i += 2;
            return Escape { text };
        }

        // One class, from its "[" to its "]": as it stands when the engine reads it alike, else
        // worked out to the code points it holds (set operations "&&", "--", "~~", nested classes).
        std::expected<std::string, Refusal> translate_class(bool verbose)
        {
            auto set = class_set(verbose);
            if (!set)
                return std::unexpected(set.error());
            return set->text;
        }

        struct ClassSet {
            std::string text; // the engine's text for the class
            bool computed { false };
        };

        std::expected<ClassSet, Refusal> class_set(bool verbose)
        {
            // Expects `m_i` on "[" and leaves it after the matching "]". It calls itself for
            // nested classes. `start` is kept for the error message, which counts positions from
            // 1.
            size_t start = m_i;
            ++m_i; // "["
            bool negated = m_i < m_p.size() && m_p[m_i] == '^';
            if (negated)
                ++m_i;
            // One operand: members written as text, and members worked out as sets.
            struct Operand {
                std::string members;
                std::vector<Ranges> sets;
            };
            // There is one more operand than operators throughout: each operator opens a new
            // operand, and members go to the last one.
            std::vector<Operand> operands(1);
            std::vector<char> operators;
            bool complex = false;
            int line_feeds = 0;
            int others = 0;
            bool first = true;
            while (true) {
                if (m_i >= m_p.size())
                    return std::unexpected(Refusal { "crochet ] manquant pour la classe ouverte en position "
                        + std::to_string(start + 1) });
                char c = m_p[m_i];
                // A "]" right after "[" or "[^" is a literal member, so "[]a]" holds "]" and "a".
                if (c == ']' && !first)
                    break;
                first = false;
                if (verbose && skip_space())
                    continue;
                auto rest = m_p.substr(m_i);
                // Both characters of an operator are the same, so `c` alone identifies it. A
                // single "&", "-" or "~" falls through and stays an ordinary member, which keeps
                // ranges such as "a-z" intact.
                if (rest.starts_with("&&") || rest.starts_with("--") || rest.starts_with("~~")) {
                    operators.push_back(c);
                    operands.emplace_back();
                    complex = true;
                    m_i += 2;
                    continue;
                }
                if (c == '[' && rest.starts_with("[:")) {
                    auto end = m_p.find(":]", m_i + 2);
                    // Without ":]" the rest of the pattern is swallowed, and the next turn refuses
                    // the class for its missing "]".
                    size_t stop = end == std::string_view::npos ? m_p.size() : end + 2;
                    operands.back().members += m_p.substr(m_i, stop - m_i);
                    m_i = stop;
                    ++others;
                    continue;
                }
                if (c == '[') {
                    auto nested = class_set(verbose);
                    if (!nested)
                        return std::unexpected(nested.error());
                    // The nested class is folded here, with the search's case setting. If it was
                    // itself computed, its "(?-i:" keeps it from folding twice.
                    auto ranges = ranges_of(nested->text, m_case_sensitive);
                    if (!ranges)
                        return std::unexpected(ranges.error());
                    operands.back().sets.push_back(std::move(*ranges));
                    complex = true;
                    ++others;
                    continue;
                }
                if (c == '\\') {
                    auto escape = translate_escape(true);
                    if (!escape)
                        return std::unexpected(escape.error());
                    if (escape->set) {
                        operands.back().sets.push_back(std::move(*escape->set));
                        complex = true;
                    } else {
                        operands.back().members += escape->text;
                    }
                    if (escape->line_feed)
                        ++line_feeds;
                    else
                        ++others;
                    continue;
                }
                if (c == '\n')
                    ++line_feeds;
                else
                    ++others;
                operands.back().members += c;
                ++m_i;
            }
            ++m_i; // "]"
            // A class made up of line feeds alone can match nothing in a search by lines, so
            // "[\n]" is refused. "[\n\r]" has another member and "[^\n]" is negated, so both pass.
            if (!negated && line_feeds > 0 && others == 0)
                return std::unexpected(line_feed());
            // Plain classes leave here as text. The path below costs a scan of the whole code
            // point text for each operand that has members.
            if (!complex)
                return ClassSet { std::string(negated ? "[^" : "[") + operands.front().members + "]" };
            std::vector<Ranges> values;
            for (auto& operand : operands) {
                Ranges value;
                // An operand without members stays the empty set, because "[]" is not a class the
                // engine can compile. "[a&&]" therefore ends up as the class that holds nothing.
                if (!operand.members.empty()) {
                    // Folding has to precede the operations. In a case-insensitive search
                    // "[a-z--K]" must lose "k", but subtracting an unfolded "K" from "a-z" would
                    // remove nothing.
                    auto members = ranges_of("[" + operand.members + "]", m_case_sensitive);
                    if (!members)
                        return std::unexpected(members.error());
                    value = std::move(*members);
                }
                for (auto const& s : operand.sets)
                    value = united(std::move(value), s);
                values.push_back(std::move(value));
            }
            Ranges result = values.front();
            // Operators have equal rank and apply from left to right: "[a-z&&a-f--c]" first gives
            // a-f, then a-b and d-f.
            for (size_t k = 0; k < operators.size(); ++k) {
                auto const& next = values[k + 1];
                if (operators[k] == '&')
                    result = intersected(result, next);
                else if (operators[k] == '-')
                    result = without(result, next);
                else
                    result = united(without(result, next), without(next, result));
            }
            // A leading "^" applies to the finished result and not to the first operand:
            // "[^a-z&&aeiou]" holds everything but the vowels.
            if (negated)
                result = complement(result);
            return ClassSet { class_text(result), true };
        }

        // A view and not a copy: the pattern's characters must outlive the translator.
        std::string_view m_p;
        size_t m_i { 0 };
        bool m_case_sensitive;
    };

} // namespace

std::expected<std::string, std::string> to_engine_dialect(std::string_view pattern, bool case_sensitive)
{
    // The translator is a temporary, which is enough because its result owns its text.
    auto out = Translator(pattern, case_sensitive).run();
    if (!out)
        return std::unexpected(out.error().text);
    return *out;
}

std::string explain_engine_error(std::string_view pattern, int error_code, std::string const& engine_text)
{
    // Look-around is sought in the pattern's own text first, ahead of the error code, to give a
    // more precise cause. Back references are then recognised in the engine's text: the prefix
    // "invalid escape sequence: \" is 26 characters long, so index 26 is the character after the
    // backslash, either 1-9 or "k".
    auto has = [&](std::string_view piece) { return pattern.find(piece) != std::string_view::npos; };
    std::string cause;
    if (has("(?=") || has("(?!") || has("(?<=") || has("(?<!"))
        cause = "le look-around ((?=…), (?!…), (?<=…), (?<!…)) n'est pas offert : la recherche tourne en temps "
                "linéaire, sans retour en arrière";
    else if (engine_text.starts_with("invalid escape sequence: \\")
        && engine_text.size() > 26 && ((engine_text[26] >= '1' && engine_text[26] <= '9') || engine_text[26] == 'k'))
        cause = "les références arrière (\\1, \\k<nom>) ne sont pas offertes : la recherche tourne en temps linéaire, "
                "sans retour en arrière";
    else {
        // Several codes share a message where the remedy is the same, and codes not listed fall to
        // the general one.
        switch (error_code) {
        case RE2::ErrorBadEscape:
            cause = "séquence d'échappement inconnue";
            break;
        case RE2::ErrorBadCharClass:
        case RE2::ErrorBadCharRange:
            cause = "classe de caractères invalide";
            break;
        case RE2::ErrorMissingBracket:
            cause = "crochet ] manquant";
            break;
        case RE2::ErrorMissingParen:
        case RE2::ErrorUnexpectedParen:
            cause = "parenthèses déséquilibrées";
            break;
        case RE2::ErrorTrailingBackslash:
            cause = "barre oblique inverse en fin de motif";
            break;
        case RE2::ErrorRepeatArgument:
            cause = "répétition sans rien à répéter";
            break;
        case RE2::ErrorRepeatSize:
            cause = "répétition trop grande (au plus {1000})";
            break;
        case RE2::ErrorRepeatOp:
            cause = "opérateur de répétition invalide";
            break;
        case RE2::ErrorBadPerlOp:
            cause = "groupe (?…) inconnu";
            break;
        case RE2::ErrorBadUTF8:
            cause = "le motif n'est pas de l'UTF-8 valide";
            break;
        case RE2::ErrorBadNamedCapture:
            cause = "nom de groupe invalide";
            break;
        case RE2::ErrorPatternTooLarge:
            cause = "motif trop grand pour le moteur";
            break;
        default:
            cause = "motif mal formé";
        }
    }
    // The engine's own text follows in parentheses whichever cause was chosen, so its detail is
    // kept.
    return cause + " (" + engine_text + ")";
}

} // namespace zv::tools
