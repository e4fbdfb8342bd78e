/*
 * Checks in one forward pass that a JSON text is well formed, without building a tree, and hands
 * the members of a top-level object to a callback as slices of that text. The pass walks values
 * with its own stack of open arrays and objects, and a member is delivered as soon as its value
 * ends, so a syntax error further on can follow members already delivered. When the pass refuses a
 * text, scan_json gives it to the tolerant reader, whose answer is final. The slices are raw:
 * scanned_string and scanned_key turn them into decoded text.
 */
#include <conversations/document_scan.hpp>
#include <conversations/lenient_json.hpp>

#include <core/json.hpp>
#include <core/utf8.hpp>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv::conversations {

namespace {

    bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    bool is_digit(char c) { return c >= '0' && c <= '9'; }
    bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // The scan proper: true when the text reads, `fault` set when it does not.
    class Scanner {
    public:
        // Text and callback are both held by reference, so they must outlive the scanner. The
        // cursor never goes back to the start, which makes a Scanner good for one run().
        Scanner(std::string_view text, std::function<void(TopLevelMember const&)> const& on_member)
            : m_begin(text.data())
            , m_p(text.data())
            , m_end(text.data() + text.size())
            , m_on_member(on_member)
        {
        }

        bool run();
        ScanFault fault() const { return m_fault; }
        bool object() const { return m_root_object; }

    private:
        // Past a string whose opening quote is at m_p.
        bool string();
        // Expects m_p on a '-' or a digit, which run() has checked; the first byte is read without
        // a bounds check.
        bool number();
        bool literal(std::string_view word);
        void skip_ws()
        {
            while (m_p < m_end && is_ws(*m_p))
                ++m_p;
        }
        bool fail(ScanFault fault = ScanFault::Syntax)
        {
            m_fault = fault;
            return false;
        }

        // Kept beside the cursor because the UTF-8 decoder works on an offset from the start of
        // the text.
        char const* m_begin;
        char const* m_p;
        char const* m_end;
        std::function<void(TopLevelMember const&)> const& m_on_member;
        // Means something only after run() has returned false; it already reads Syntax before any
        // failure.
        ScanFault m_fault { ScanFault::Syntax };
        bool m_root_object { false };
        // Tells whether the string read last held a backslash. Each call of string() overwrites
        // it, so run() copies it right after a key, before the value is read.
        bool m_escaped { false };
    };

    bool Scanner::string()
    {
        ++m_p;
        m_escaped = false;
        for (;;) {
#if defined(__SSE2__)
            // Sixteen bytes at a time up to the next quote, backslash, control or non-ASCII byte.
            auto const quote = _mm_set1_epi8('"');
            auto const backslash = _mm_set1_epi8('\\');
            auto const control = _mm_set1_epi8(0x1f);
            // The block loop runs only while a full 16 bytes remain, so the load never reads past
            // m_end; the byte loop below takes the tail.
            while (m_end - m_p >= 16) {
                auto v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(m_p));
                // SSE2 has no unsigned byte comparison, so "at most 0x1f" is tested as min(v,
                // 0x1f) == v: 0x0a stays 0x0a and matches, 0x20 becomes 0x1f and does not.
                auto stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                    _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
                // The second movemask takes the top bit of the raw bytes, which is set exactly for
                // the non-ASCII ones.
                auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops) | _mm_movemask_epi8(v));
                if (mask) {
                    // Bit i of the mask stands for byte i, so the lowest set bit is the distance
                    // to the first stop: a mask of 0b101000 moves the cursor 3 bytes, onto the
                    // stopping byte itself.
                    m_p += std::countr_zero(mask);
                    break;
                }
                m_p += 16;
            }
#endif
            while (m_p < m_end) {
                auto c = static_cast<unsigned char>(*m_p);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++m_p;
            }
            // Running out of text here means the closing quote never came.
            if (m_p >= m_end)
                return fail();
            auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return fail();
            if (c == '\\') {
                if (m_end - m_p < 2)
                    return fail();
                char e = m_p[1];
                m_escaped = true;
                if (e == 'u') {
                    // Any value: the tolerant reader stands U+FFFD in for a lone surrogate half.
                    if (m_end - m_p < 6 || !is_hex(m_p[2]) || !is_hex(m_p[3]) || !is_hex(m_p[4]) || !is_hex(m_p[5]))
                        return fail();
                    m_p += 6;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                    m_p += 2;
                } else {
                    return fail();
                }
                continue;
            }
            // c >= 0x80: one well-formed UTF-8 sequence, as the reader wants it; two-byte ones
            // (accented Latin letters) are the common case.
            if (c >= 0xc2 && c <= 0xdf && m_end - m_p >= 2 && (static_cast<unsigned char>(m_p[1]) & 0xc0) == 0x80) {
                m_p += 2;
                continue;
            }
            auto const text = std::string_view(m_begin, static_cast<size_t>(m_end - m_begin));
            size_t at = static_cast<size_t>(m_p - m_begin);
            size_t next = at;
            // The decoder moves `next` past what it consumed. A well-formed non-ASCII sequence is
            // at least two bytes long, so a smaller step is taken as malformed input.
            zv::decode_utf8_or_replacement(text, next);
            if (next - at < 2)
                return fail();
            m_p = m_begin + next;
        }
    }

    bool Scanner::number()
    {
        char const* start = m_p;
        if (*m_p == '-')
            ++m_p;
        if (m_p >= m_end || !is_digit(*m_p))
            return fail();
        // A leading zero must stand alone: 0, -0 and 0.5 go on, 01 is refused.
        if (*m_p == '0') {
            ++m_p;
            if (m_p < m_end && is_digit(*m_p))
                return fail();
        } else {
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        }
        // Stays true for a bare integer. The length test further down counts a minus sign too: the
        // largest 19-digit value, 9999999999999999999, fits an unsigned 64-bit integer, and with a
        // minus at most 18 digits remain, which fit a signed one.
        bool plain = true;
        if (m_p < m_end && *m_p == '.') {
            plain = false;
            ++m_p;
            if (m_p >= m_end || !is_digit(*m_p))
                return fail();
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            plain = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p >= m_end || !is_digit(*m_p))
                return fail();
            while (m_p < m_end && is_digit(*m_p))
                ++m_p;
        }
        // An integer of up to 19 digits always reads; anything else may be out of range, which
        // the reader's own number rules decide.
        if (plain && m_p - start <= 19)
            return true;
        json::TextSource token(std::string_view(start, static_cast<size_t>(m_p - start)));
        return token.peek() ? true : fail();
    }

    bool Scanner::literal(std::string_view word)
    {
        // The length is compared first so that memcmp stays inside the text. What follows the word
        // is not looked at here: "truex" gets past this point and fails in run(), which finds
        // neither a comma, a closing bracket nor the end.
        if (static_cast<size_t>(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0)
            return fail();
        m_p += word.size();
        return true;
    }

    // Each round of the outer loop reads the start of one value; the inner loop then closes what
    // ends there. In {"a":[1,2]} the brace opens depth 1 and key a is read, the bracket opens
    // depth 2, 1 and 2 are read, ']' returns to depth 1 and delivers a with the slice [1,2], and
    // '}' returns to depth 0, where the text must end.
    bool Scanner::run()
    {
        // The open arrays and objects, innermost last; the reader lets 127 of them nest.
        bool in_object[json::k_max_nesting];
        int depth = 0;
        // These describe the current top-level member. They keep their values while nested content
        // is read, since keys deeper down do not touch them.
        char const* key = nullptr;
        bool key_escaped = false;
        size_t key_size = 0;
        char const* member_value = nullptr;

        skip_ws();
        if (m_p < m_end && *m_p == '{')
            m_root_object = true;
        for (;;) {
            // A value starts here.
            skip_ws();
            if (m_p >= m_end)
                return fail();
            // Values nested deeper leave this pointer alone, so the delivered slice begins at the
            // member's own first byte.
            if (depth == 1 && m_root_object)
                member_value = m_p;
            char c = *m_p;
            bool opened = false;
            if (c == '{' || c == '[') {
                // Has to come before the write to in_object[depth], as it keeps the index inside
                // the array.
                if (depth == json::k_max_nesting)
                    return fail(ScanFault::TooDeep);
                in_object[depth++] = c == '{';
                ++m_p;
                skip_ws();
                // An empty container is a finished value at once, so neither a key nor an element
                // is demanded of it. The trailing comma in [1,] is still refused, because a value
                // must start after a comma.
                if (m_p < m_end && *m_p == (c == '{' ? '}' : ']')) {
                    ++m_p;
                    --depth;
                } else {
                    opened = true;
                }
            } else if (c == '"') {
                if (!string())
                    return false;
            } else if (c == 't') {
                if (!literal("true"))
                    return false;
            } else if (c == 'f') {
                if (!literal("false"))
                    return false;
            } else if (c == 'n') {
                if (!literal("null"))
                    return false;
            } else if (c == '-' || is_digit(c)) {
                if (!number())
                    return false;
            } else {
                return fail();
            }

            // Past a value: close what ends here, up to the next value position.
            bool next_is_key = opened && in_object[depth - 1];
            if (!opened) {
                // Closing a container completes a value of the container around it, so the loop
                // goes round again for the parent; this is how the end of {"a":{"b":1}} closes two
                // levels in a row.
                for (;;) {
                    if (depth == 1 && m_root_object && m_on_member)
                        m_on_member(TopLevelMember { std::string_view(key, key_size), key_escaped,
                            std::string_view(member_value, static_cast<size_t>(m_p - member_value)) });
                    if (depth == 0) {
                        // After the root value only whitespace may follow: "{} x" is refused.
                        skip_ws();
                        return m_p == m_end ? true : fail();
                    }
                    skip_ws();
                    if (m_p >= m_end)
                        return fail();
                    if (*m_p == ',') {
                        ++m_p;
                        // The comma alone does not say what comes next; the innermost open
                        // container does: a key in an object, a value in an array.
                        next_is_key = in_object[depth - 1];
                        break;
                    }
                    if (*m_p != (in_object[depth - 1] ? '}' : ']'))
                        return fail();
                    ++m_p;
                    --depth;
                }
            }
            if (next_is_key) {
                skip_ws();
                // Also refuses the trailing comma in {"a":1,}, where a brace stands in place of
                // the key.
                if (m_p >= m_end || *m_p != '"')
                    return fail();
                char const* quote = m_p;
                if (!string())
                    return false;
                if (depth == 1) {
                    key = quote + 1;
                    // m_p is now just past the closing quote, so both quotes are taken off: for
                    // "ab" the distance is 4 and the size 2.
                    key_size = static_cast<size_t>(m_p - quote - 2);
                    key_escaped = m_escaped;
                }
                skip_ws();
                if (m_p >= m_end || *m_p != ':')
                    return fail();
                ++m_p;
            }
        }
    }

} // namespace

// Views passed to the callback may point into the caller's text or into temporaries of the second
// reading, so a callback must copy what it keeps beyond the call. Should the tolerant reader
// accept a text the scan refused midway, delivery starts again from the first member. An empty
// callback is allowed and means a check only.
std::expected<ScanShape, ScanFailure> scan_json(
    std::string_view text, std::function<void(TopLevelMember const&)> const& on_top_level_member)
{
    Scanner scanner(text, on_top_level_member);
    if (scanner.run())
        return ScanShape { scanner.object() };
    // A refusal is rare: the reader itself reads the text again, for its own words, and has the
    // last say should the two ever disagree.
    auto tree = parse_json_lenient(text);
    // The kind of fault comes from the scan, the wording from the reader.
    if (!tree)
        return std::unexpected(ScanFailure { scanner.fault(), tree.error().message });
    if (tree->is_object() && on_top_level_member) {
        // These names are already decoded, hence the false for key_escaped. The value is written
        // out afresh, so its bytes can differ from those in the text.
        for (auto const& [name, value] : tree->as_object()) {
            auto written = json::write(value);
            on_top_level_member(TopLevelMember { name, false, written });
        }
    }
    return ScanShape { tree->is_object() };
}

// Takes the text of one whole value as delivered by the scan. A value that is not a string gives
// nullopt, which keeps it apart from an empty string.
std::optional<std::string> scanned_string(std::string_view value_text)
{
    if (value_text.size() < 2 || value_text.front() != '"')
        return std::nullopt;
    // Without a backslash the bytes between the quotes are the value itself, so no parsing is
    // needed: "abc" with its quotes is 5 bytes and yields 3.
    if (value_text.find('\\') == std::string_view::npos)
        return std::string(value_text.substr(1, value_text.size() - 2));
    auto decoded = from_text_lenient<std::string>(value_text);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

std::string scanned_key(TopLevelMember const& member)
{
    if (!member.key_escaped)
        return std::string(member.key);
    std::string quoted;
    quoted.reserve(member.key.size() + 2);
    quoted += '"';
    quoted += member.key;
    quoted += '"';
    return scanned_string(quoted).value_or(std::string());
}

} // namespace zv::conversations
