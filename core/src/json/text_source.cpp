#include <core/json/reader.hpp>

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
        cp = (cp << 6) | (b(i + k) & 0x3f);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
        return 0;
    return n;
}

} // namespace

TextSource::TextSource(std::string_view text)
    : m_text(text)
{
}

int TextSource::peek_byte()
{
    return m_index < m_text.size() ? static_cast<unsigned char>(m_text[m_index]) : -1;
}

void TextSource::skip_ws()
{
    while (m_index < m_text.size() && is_ws(static_cast<unsigned char>(m_text[m_index])))
        ++m_index;
}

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

Error TextSource::syntax_at_peek(std::string_view code) const
{
    return position_error(std::string(code), std::min(m_text.size(), m_index + 1));
}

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

Result<Scalar> TextSource::parse_number()
{
    size_t start = m_index;
    bool negative = false;
    if (peek_byte() == '-') {
        negative = true;
        ++m_index;
    }
    int c = peek_byte();
    if (!is_digit(c)) {
        if (c < 0)
            return std::unexpected(syntax("EOF while parsing a value"));
        ++m_index;
        return std::unexpected(syntax("invalid number"));
    }
    size_t int_start = m_index;
    if (c == '0') {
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
        if (!is_digit(peek_byte())) {
            if (peek_byte() < 0)
                return std::unexpected(syntax("EOF while parsing a value"));
            ++m_index;
            return std::unexpected(syntax("invalid number"));
        }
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
        if (!is_digit(peek_byte())) {
            if (peek_byte() < 0)
                return std::unexpected(syntax("EOF while parsing a value"));
            ++m_index;
            return std::unexpected(syntax("invalid number"));
        }
        while (is_digit(peek_byte())) {
            if (exponent < 100000)
                exponent = exponent * 10 + (peek_byte() - '0');
            ++m_index;
        }
        if (exp_negative)
            exponent = -exponent;
    }
    std::string_view token = m_text.substr(start, m_index - start);
    Scalar s;
    if (!is_float) {
        if (!negative) {
            uint64_t v = 0;
            auto res = std::from_chars(token.data(), token.data() + token.size(), v);
            if (res.ec == std::errc()) {
                s.kind = Kind::UInt;
                s.u = v;
                return s;
            }
        } else if (token != "-0") {
            int64_t v = 0;
            auto res = std::from_chars(token.data(), token.data() + token.size(), v);
            if (res.ec == std::errc()) {
                s.kind = Kind::Int;
                s.i = v;
                return s;
            }
        }
    }
    double d = 0;
    auto res = std::from_chars(token.data(), token.data() + token.size(), d);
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
            auto n = parse_number();
            if (!n)
                return std::unexpected(std::move(n.error()));
            m_peeked = std::move(*n);
            m_have_scalar = true;
            return m_peeked.kind;
        }
        return std::unexpected(syntax_at_peek("expected value"));
    }
}

Result<Scalar> TextSource::scalar()
{
    auto kind = peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (m_have_scalar) {
        m_have_scalar = false;
        return std::move(m_peeked);
    }
    Scalar s;
    s.kind = *kind;
    switch (*kind) {
    case Kind::Null:
        ++m_index;
        if (auto r = parse_literal("ull"); !r)
            return std::unexpected(std::move(r.error()));
        return s;
    case Kind::Bool:
        if (m_text[m_index++] == 't') {
            if (auto r = parse_literal("rue"); !r)
                return std::unexpected(std::move(r.error()));
            s.b = true;
        } else {
            if (auto r = parse_literal("alse"); !r)
                return std::unexpected(std::move(r.error()));
        }
        return s;
    case Kind::String:
        ++m_index;
        if (auto r = parse_string(s.s); !r)
            return std::unexpected(std::move(r.error()));
        return s;
    default:
        return std::unexpected(syntax_at_peek("expected value"));
    }
}

Result<void> TextSource::open_nested()
{
    if (--m_remaining_depth == 0)
        return std::unexpected(syntax("recursion limit exceeded"));
    return {};
}

Result<void> TextSource::begin_array()
{
    auto kind = peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::Array)
        return std::unexpected(syntax_at_peek("expected value"));
    if (auto r = open_nested(); !r)
        return r;
    ++m_index;
    m_frames.push_back({ false, true });
    return {};
}

Result<bool> TextSource::next_element()
{
    skip_ws();
    auto& frame = m_frames.back();
    int c = peek_byte();
    if (c < 0)
        return std::unexpected(syntax("EOF while parsing a list"));
    if (c == ']') {
        ++m_index;
        m_frames.pop_back();
        ++m_remaining_depth;
        return false;
    }
    if (!frame.first) {
        if (c != ',')
            return std::unexpected(syntax_at_peek("expected `,` or `]`"));
        ++m_index;
        skip_ws();
        c = peek_byte();
        if (c == ']')
            return std::unexpected(syntax_at_peek("trailing comma"));
        if (c < 0)
            return std::unexpected(syntax("EOF while parsing a value"));
    }
    frame.first = false;
    return true;
}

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

Result<void> TextSource::begin_object()
{
    auto kind = peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::Object)
        return std::unexpected(syntax_at_peek("expected value"));
    if (auto r = open_nested(); !r)
        return r;
    ++m_index;
    m_frames.push_back({ true, true });
    return {};
}

Result<bool> TextSource::next_key(std::string& key)
{
    skip_ws();
    auto& frame = m_frames.back();
    int c = peek_byte();
    if (c < 0)
        return std::unexpected(syntax("EOF while parsing an object"));
    if (c == '}') {
        ++m_index;
        m_frames.pop_back();
        ++m_remaining_depth;
        return false;
    }
    if (!frame.first) {
        if (c != ',')
            return std::unexpected(syntax_at_peek("expected `,` or `}`"));
        ++m_index;
        skip_ws();
        c = peek_byte();
        if (c == '}')
            return std::unexpected(syntax_at_peek("trailing comma"));
        if (c < 0)
            return std::unexpected(syntax("EOF while parsing a value"));
    }
    if (c != '"')
        return std::unexpected(syntax_at_peek("key must be a string"));
    ++m_index;
    if (auto r = parse_string(key); !r)
        return std::unexpected(std::move(r.error()));
    skip_ws();
    c = peek_byte();
    if (c < 0)
        return std::unexpected(syntax("EOF while parsing an object"));
    if (c != ':')
        return std::unexpected(syntax_at_peek("expected `:`"));
    ++m_index;
    frame.first = false;
    return true;
}

Result<void> TextSource::skip()
{
    // Iterative and without the nesting limit: ignored values may be arbitrarily deep.
    std::vector<bool> open; // true: object
    std::vector<bool> first;
    std::string scratch;
    for (;;) {
        // At a value position.
        auto kind = peek();
        if (!kind)
            return std::unexpected(std::move(kind.error()));
        if (*kind == Kind::Array || *kind == Kind::Object) {
            ++m_index;
            open.push_back(*kind == Kind::Object);
            first.push_back(true);
        } else {
            auto s = scalar();
            if (!s)
                return std::unexpected(std::move(s.error()));
        }
        // Find the next value position, closing containers as they end.
        for (;;) {
            if (open.empty())
                return {};
            skip_ws();
            int c = peek_byte();
            bool object = open.back();
            if (c < 0)
                return std::unexpected(syntax(object ? "EOF while parsing an object" : "EOF while parsing a list"));
            if (c == (object ? '}' : ']')) {
                ++m_index;
                open.pop_back();
                first.pop_back();
                continue;
            }
            if (!first.back()) {
                if (c != ',')
                    return std::unexpected(syntax_at_peek(object ? "expected `,` or `}`" : "expected `,` or `]`"));
                ++m_index;
                skip_ws();
                c = peek_byte();
                if (c == (object ? '}' : ']'))
                    return std::unexpected(syntax_at_peek("trailing comma"));
                if (c < 0)
                    return std::unexpected(syntax("EOF while parsing a value"));
            }
            first.back() = false;
            if (object) {
                if (c != '"')
                    return std::unexpected(syntax_at_peek("key must be a string"));
                ++m_index;
                if (auto r = parse_string(scratch); !r)
                    return r;
                skip_ws();
                c = peek_byte();
                if (c < 0)
                    return std::unexpected(syntax("EOF while parsing an object"));
                if (c != ':')
                    return std::unexpected(syntax_at_peek("expected `:`"));
                ++m_index;
            }
            break;
        }
    }
}

Result<Value> TextSource::parse_tree()
{
    auto kind = peek();
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    switch (*kind) {
    case Kind::Array: {
        if (auto r = begin_array(); !r)
            return std::unexpected(std::move(r.error()));
        Array out;
        for (;;) {
            auto more = next_element();
            if (!more)
                return std::unexpected(std::move(more.error()));
            if (!*more)
                return Value(std::move(out));
            auto v = parse_tree();
            if (!v)
                return v;
            out.push_back(std::move(*v));
        }
    }
    case Kind::Object: {
        if (auto r = begin_object(); !r)
            return std::unexpected(std::move(r.error()));
        Object out;
        std::string key;
        for (;;) {
            auto more = next_key(key);
            if (!more)
                return std::unexpected(std::move(more.error()));
            if (!*more)
                return Value(std::move(out));
            auto v = parse_tree();
            if (!v)
                return v;
            out.insert_or_assign(std::move(key), std::move(*v));
        }
    }
    default: {
        auto s = scalar();
        if (!s)
            return std::unexpected(std::move(s.error()));
        switch (s->kind) {
        case Kind::Null:
            return Value();
        case Kind::Bool:
            return Value(s->b);
        case Kind::UInt:
            return Value(static_cast<unsigned long long>(s->u));
        case Kind::Int:
            return Value(static_cast<long long>(s->i));
        case Kind::Float:
            return Value(s->f);
        default:
            return Value(std::move(s->s));
        }
    }
    }
}

Result<Value> TextSource::take()
{
    return parse_tree();
}

Result<void> TextSource::finish()
{
    skip_ws();
    if (m_index < m_text.size())
        return std::unexpected(syntax_at_peek("trailing characters"));
    return {};
}

Result<Value> parse(std::string_view text)
{
    TextSource src(text);
    auto v = src.take();
    if (!v)
        return v;
    if (auto end = src.finish(); !end)
        return std::unexpected(std::move(end.error()));
    return v;
}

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
