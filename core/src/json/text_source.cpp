/*
 * Reads JSON text on demand: a caller peeks at the kind of the next value, then takes it as a
 * scalar, walks into it, skips it or builds a tree from it. One cursor, m_index, moves forward
 * through the text, and m_frames remembers for the containers being walked whether they are
 * objects and whether the first member is still to come. A number is parsed as soon as it is
 * peeked and held until scalar() collects it. Errors take their line and column from the cursor,
 * so its place at the moment of failure matters.
 */
#include <core/json/codec.hpp>
#include <core/json/reader.hpp>

#include "scalar_value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zv::json {

namespace {

bool is_ws(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// Encodes one code point in one to four bytes; for example 0xe9 gives 0xc0 | 3 and 0x80 | 0x29,
// the bytes c3 a9. Surrogates and values above 0x10ffff must be ruled out before the call, as
// parse_string does.
void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i)
{
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n;
    uint32_t cp;
    // 0xc0 and 0xc1 could only start overlong forms, so two-byte leads begin at 0xc2.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
        cp = (cp << 6) | (b(i + k) & 0x3f);
    }
    // The lead byte alone cannot exclude overlong forms such as e0 80 80, surrogates, or values
    // past the last code point such as f4 90 80 80.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
        return 0;
    return n;
}

} // namespace

TextSource::TextSource(std::string_view text)
    : m_text(text)
{
}

// The cast to unsigned char keeps bytes from 0x80 up positive, so -1 can only mean the end of the
// text.
int TextSource::peek_byte()
{
    return m_index < m_text.size() ? static_cast<unsigned char>(m_text[m_index]) : -1;
}

void TextSource::skip_ws()
{
    while (m_index < m_text.size() && is_ws(static_cast<unsigned char>(m_text[m_index])))
        ++m_index;
}

// The column counts bytes from the line start to index, so an index just past the offending byte
// gives that byte's 1-based column.
Error TextSource::position_error(std::string message, size_t index) const
{
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < index && i < m_text.size(); ++i) {
        if (m_text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    size_t column = index - line_start;
    message += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return Error { std::move(message) };
}

Error TextSource::fail(std::string message) const
{
    return position_error(std::move(message), m_index);
}

Error TextSource::syntax(std::string_view code) const
{
    return position_error(std::string(code), m_index);
}

// Points at the byte under the cursor without consuming it: in [1 x the cursor is at index 3 and
// the error says column 4. At the end of the text the column does not go further.
Error TextSource::syntax_at_peek(std::string_view code) const
{
    return position_error(std::string(code), std::min(m_text.size(), m_index + 1));
}

// Matches the rest of null, true or false after scalar() consumed the first letter. A wrong byte
// is consumed before the error so that the column names it.
Result<void> TextSource::parse_literal(std::string_view rest)
{
    for (char c : rest) {
        if (m_index >= m_text.size())
            return std::unexpected(syntax("EOF while parsing a value"));
        if (m_text[m_index] != c) {
            ++m_index;
            return std::unexpected(syntax("expected ident"));
        }
        ++m_index;
    }
    return {};
}

Result<void> TextSource::expect_digit()
{
    int c = peek_byte();
    if (is_digit(c))
        return {};
    if (c < 0)
        return std::unexpected(syntax("EOF while parsing a value"));
    ++m_index;
    return std::unexpected(syntax("invalid number"));
}

// Walks the number grammar by hand first, because from_chars accepts forms JSON forbids, such as
// 01 or a point with no digit after it, and only then converts the token. Integers become UInt, or
// Int when negative, if they fit; the rest become Float.
Result<Scalar> TextSource::parse_number()
{
    size_t start = m_index;
    bool negative = false;
    if (peek_byte() == '-') {
        negative = true;
        ++m_index;
    }
    TRY(expect_digit());
    size_t int_start = m_index;
    if (peek_byte() == '0') {
        ++m_index;
        if (is_digit(peek_byte())) {
            ++m_index;
            return std::unexpected(syntax("invalid number"));
        }
    } else {
        while (is_digit(peek_byte()))
            ++m_index;
    }
    size_t int_digits = m_index - int_start;
    bool is_float = false;
    if (peek_byte() == '.') {
        is_float = true;
        ++m_index;
        TRY(expect_digit());
        while (is_digit(peek_byte()))
            ++m_index;
    }
    long exponent = 0;
    if (peek_byte() == 'e' || peek_byte() == 'E') {
        is_float = true;
        ++m_index;
        bool exp_negative = false;
        if (peek_byte() == '+' || peek_byte() == '-') {
            exp_negative = peek_byte() == '-';
            ++m_index;
        }
        TRY(expect_digit());
        while (is_digit(peek_byte())) {
            // Stops growing once it reaches 100000, so a long exponent cannot overflow, while its
            // remaining digits are still consumed. The value only serves to tell overflow from
            // underflow below.
            if (exponent < 100000)
                exponent = exponent * 10 + (peek_byte() - '0');
            ++m_index;
        }
        if (exp_negative)
            exponent = -exponent;
    }
    std::string_view token = m_text.substr(start, m_index - start);
    Scalar s;
    // An integer that fits 64 bits keeps its kind; "-0" and larger ones read as floats.
    auto whole = [&](auto& v, Kind kind) {
        bool fits = std::from_chars(token.data(), token.data() + token.size(), v).ec == std::errc();
        if (fits)
            s.kind = kind;
        return fits;
    };
    // An integer has no negative zero, so -0 is excluded. 18446744073709551615 still reads as
    // UInt, while 18446744073709551616 makes from_chars fail and goes on to the double conversion.
    if (!is_float && (negative ? token != "-0" && whole(s.i, Kind::Int) : whole(s.u, Kind::UInt)))
        return s;
    double d = 0;
    auto res = std::from_chars(token.data(), token.data() + token.size(), d);
    // Too large and too small share this code, so the integer digits plus the exponent decide:
    // 1e400 gives 1 + 400 and fails, 1e-400 gives 1 - 400 and becomes zero. A lone leading 0
    // without a positive exponent also counts as too small, as in 0. followed by 400 zeros and a
    // 1.
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow is an error; underflow reads as zero.
        if (static_cast<long>(int_digits) + exponent > 0 && !(int_digits == 1 && token[negative ? 1 : 0] == '0' && exponent <= 0))
            return std::unexpected(position_error("number out of range", start + 1));
        d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || !std::isfinite(d)) {
        return std::unexpected(position_error("number out of range", start + 1));
    }
    s.kind = Kind::Float;
    s.f = d;
    return s;
}

// Consumes the closing quote on success; on failure out keeps the part decoded so far.
Result<void> TextSource::parse_string(std::string& out)
{
    // The opening quote is consumed by the caller.
    out.clear();
    for (;;) {
        if (m_index >= m_text.size())
            return std::unexpected(syntax("EOF while parsing a string"));
        auto c = static_cast<unsigned char>(m_text[m_index]);
        if (c == '"') {
            ++m_index;
            return {};
        }
        if (c < 0x20) {
            ++m_index;
            return std::unexpected(syntax("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (c == '\\') {
            ++m_index;
            if (m_index >= m_text.size())
                return std::unexpected(syntax("EOF while parsing a string"));
            char e = m_text[m_index++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto hex4 = [&](uint32_t& v) -> Result<void> {
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (m_index >= m_text.size())
                            return std::unexpected(syntax("EOF while parsing a string"));
                        char h = m_text[m_index++];
                        int d;
                        if (h >= '0' && h <= '9')
                            d = h - '0';
                        else if (h >= 'a' && h <= 'f')
                            d = h - 'a' + 10;
                        else if (h >= 'A' && h <= 'F')
                            d = h - 'A' + 10;
                        else
                            return std::unexpected(syntax("invalid escape"));
                        v = (v << 4) | static_cast<uint32_t>(d);
                    }
                    return {};
                };
                uint32_t cp;
                if (auto r = hex4(cp); !r)
                    return r;
                if (cp >= 0xdc00 && cp <= 0xdfff)
                    return std::unexpected(syntax("lone leading surrogate in hex escape"));
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    // A high surrogate must be followed at once by a second escape. Otherwise the
                    // next byte, if there is one, is consumed so that the column lands on it.
                    if (m_index + 1 >= m_text.size() || m_text[m_index] != '\\' || m_text[m_index + 1] != 'u') {
                        if (m_index < m_text.size())
                            ++m_index;
                        return std::unexpected(syntax("unexpected end of hex escape"));
                    }
                    m_index += 2;
                    uint32_t low;
                    if (auto r = hex4(low); !r)
                        return r;
                    if (low < 0xdc00 || low > 0xdfff)
                        return std::unexpected(syntax("lone leading surrogate in hex escape"));
                    // Each half carries ten bits: d83d de00 gives 0x10000 + 0xf400 + 0x200, which
                    // is 0x1f600.
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return std::unexpected(syntax("invalid escape"));
            }
            continue;
        }
        if (c < 0x80) {
            // A run of plain ASCII goes in whole.
            size_t end = m_index + 1;
            // Starts one past c, which the tests above already cleared, so the run is never empty.
            while (end < m_text.size()) {
                auto d = static_cast<unsigned char>(m_text[end]);
                if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\')
                    break;
                ++end;
            }
            out.append(m_text.data() + m_index, end - m_index);
            m_index = end;
            continue;
        }
        size_t n = utf8_length(m_text, m_index);
        if (n == 0) {
            ++m_index;
            return std::unexpected(syntax("invalid unicode code point"));
        }
        out.append(m_text.substr(m_index, n));
        m_index += n;
    }
}

// Tells the kind from the first byte and leaves the cursor on it, except for a number: its kind
// depends on the whole token, so it is parsed at once and held in m_peeked. Repeated calls return
// the held kind without parsing again.
Result<Kind> TextSource::peek()
{
    if (m_have_scalar)
        return m_peeked.kind;
    skip_ws();
    int c = peek_byte();
    switch (c) {
    case -1:
        return std::unexpected(syntax("EOF while parsing a value"));
    case 'n':
        return Kind::Null;
    case 't':
    case 'f':
        return Kind::Bool;
    case '"':
        return Kind::String;
    case '[':
        return Kind::Array;
    case '{':
        return Kind::Object;
    default:
        if (c == '-' || is_digit(c)) {
            m_peeked = TRY(parse_number());
            m_have_scalar = true;
            return m_peeked.kind;
        }
        return std::unexpected(syntax_at_peek("expected value"));
    }
}

// Peeks first, so the cursor stands on the first byte even if the caller did not peek. Handing
// over a held number clears the flag; otherwise the next peek would report the same number again.
Result<Scalar> TextSource::scalar()
{
    auto kind = TRY(peek());
    if (m_have_scalar) {
        m_have_scalar = false;
        return std::move(m_peeked);
    }
    Scalar s;
    s.kind = kind;
    switch (kind) {
    case Kind::Null:
        ++m_index;
        TRY(parse_literal("ull"));
        return s;
    case Kind::Bool:
        s.b = m_text[m_index++] == 't';
        TRY(parse_literal(s.b ? "rue" : "alse"));
        return s;
    case Kind::String:
        ++m_index;
        TRY(parse_string(s.s));
        return s;
    default:
        return std::unexpected(syntax_at_peek("expected value"));
    }
}

// The count drops before the bracket is consumed and fails on reaching zero, so a starting value
// of 3 allows two nested containers. Closing the container gives the level back.
Result<void> TextSource::open_container(Kind kind)
{
    auto found = TRY(peek());
    if (found != kind)
        return std::unexpected(syntax_at_peek("expected value"));
    if (--m_remaining_depth == 0)
        return std::unexpected(syntax("recursion limit exceeded"));
    ++m_index;
    m_frames.push_back({ kind == Kind::Object, true });
    return {};
}

// Consumes the closing bracket and returns false, or returns true with the cursor on the first
// byte of the next key or value, past the comma and white space. In [1,] the comma is consumed and
// the bracket after it is then rejected as a trailing comma.
Result<bool> TextSource::next_member(bool object, bool first)
{
    char close = object ? '}' : ']';
    skip_ws();
    int c = peek_byte();
    if (c < 0)
        return std::unexpected(syntax(object ? "EOF while parsing an object" : "EOF while parsing a list"));
    if (c == close) {
        ++m_index;
        return false;
    }
    if (!first) {
        if (c != ',')
            return std::unexpected(syntax_at_peek(object ? "expected `,` or `}`" : "expected `,` or `]`"));
        ++m_index;
        skip_ws();
        c = peek_byte();
        if (c == close)
            return std::unexpected(syntax_at_peek("trailing comma"));
        if (c < 0)
            return std::unexpected(syntax("EOF while parsing a value"));
    }
    return true;
}

// Expects the cursor on the key's first byte, as next_member leaves it, since no white space is
// skipped before the quote.
Result<void> TextSource::parse_key(std::string& key)
{
    if (peek_byte() != '"')
        return std::unexpected(syntax_at_peek("key must be a string"));
    ++m_index;
    TRY(parse_string(key));
    skip_ws();
    int c = peek_byte();
    if (c < 0)
        return std::unexpected(syntax("EOF while parsing an object"));
    if (c != ':')
        return std::unexpected(syntax_at_peek("expected `:`"));
    ++m_index;
    return {};
}

// A null key means an array. Returning false also closes the frame, so the call must not be
// repeated for that container. After true the value must be consumed before the next call, which
// looks for a comma or the bracket.
Result<bool> TextSource::next_in_frame(std::string* key)
{
    auto& frame = m_frames.back();
    if (!TRY(next_member(frame.object, frame.first))) {
        m_frames.pop_back();
        ++m_remaining_depth;
        return false;
    }
    if (key)
        TRY(parse_key(*key));
    frame.first = false;
    return true;
}

Result<void> TextSource::begin_array() { return open_container(Kind::Array); }

Result<bool> TextSource::next_element() { return next_in_frame(nullptr); }

// For a reader that has taken all the elements it wants, so the array must close here. After one
// element, [1,2] fails with trailing characters and [1,] with trailing comma.
Result<void> TextSource::end_array_early()
{
    skip_ws();
    int c = peek_byte();
    if (c == ']') {
        ++m_index;
        m_frames.pop_back();
        ++m_remaining_depth;
        return {};
    }
    if (c < 0)
        return std::unexpected(syntax("EOF while parsing a list"));
    if (c == ',') {
        ++m_index;
        skip_ws();
        if (peek_byte() == ']')
            return std::unexpected(syntax_at_peek("trailing comma"));
    }
    return std::unexpected(syntax_at_peek("trailing characters"));
}

Result<void> TextSource::begin_object() { return open_container(Kind::Object); }

Result<bool> TextSource::next_key(std::string& key) { return next_in_frame(&key); }

// Keeps its own list of open containers and leaves m_frames and m_remaining_depth alone. Skipped
// text is still checked against the grammar. For {"a":[1]} it opens two containers, takes the 1,
// and the inner loop then closes both.
Result<void> TextSource::skip()
{
    // Iterative and without the nesting limit: ignored values may be arbitrarily deep.
    std::vector<Frame> open;
    std::string scratch;
    for (;;) {
        // At a value position.
        auto kind = TRY(peek());
        if (kind == Kind::Array || kind == Kind::Object) {
            ++m_index;
            open.push_back({ kind == Kind::Object, true });
        } else {
            TRY(scalar());
        }
        // Find the next value position, closing containers as they end.
        for (;;) {
            if (open.empty())
                return {};
            auto& frame = open.back();
            if (!TRY(next_member(frame.object, frame.first))) {
                open.pop_back();
                continue;
            }
            frame.first = false;
            if (frame.object)
                TRY(parse_key(scratch));
            break;
        }
    }
}

// Recursive, with the depth bounded by open_container. Each level has its own key string, because
// the nested call runs between reading a key and storing its value.
Result<Value> TextSource::parse_tree()
{
    auto kind = TRY(peek());
    if (kind != Kind::Array && kind != Kind::Object)
        return detail::value_of(TRY(scalar()));
    TRY(open_container(kind));
    Value out = kind == Kind::Array ? Value(Array {}) : Value(Object {});
    std::string key;
    while (TRY(next_in_frame(kind == Kind::Object ? &key : nullptr))) {
        auto v = TRY(parse_tree());
        // The last of several equal names wins: {"a":1,"a":2} keeps 2. parse_string clears the
        // moved-from key before its next use.
        if (kind == Kind::Array)
            out.as_array().push_back(std::move(v));
        else
            out.as_object().insert_or_assign(std::move(key), std::move(v));
    }
    return out;
}

Result<Value> TextSource::take()
{
    return parse_tree();
}

// Only white space may remain after the last value, so 1 2 is rejected.
Result<void> TextSource::finish()
{
    skip_ws();
    if (m_index < m_text.size())
        return std::unexpected(syntax_at_peek("trailing characters"));
    return {};
}

Result<Value> parse(std::string_view text)
{
    return from_text<Value>(text);
}

// Counts brackets outside strings without validating the text, and stops at the first one that
// exceeds the limit: [[1]] is deeper than 1 but not deeper than 2. An unterminated string ends the
// scan with false.
bool nests_deeper_than(std::string_view text, int limit)
{
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // Jump from quote to quote; a quote after an odd run of backslashes is escaped.
            size_t from = i + 1;
            for (;;) {
                auto const* quote = static_cast<char const*>(std::memchr(text.data() + from, '"', text.size() - from));
                if (!quote)
                    return false;
                size_t at = static_cast<size_t>(quote - text.data());
                size_t backslashes = 0;
                while (at - backslashes > i + 1 && text[at - 1 - backslashes] == '\\')
                    ++backslashes;
                from = at + 1;
                if (backslashes % 2 == 0) {
                    i = at;
                    break;
                }
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace zv::json
