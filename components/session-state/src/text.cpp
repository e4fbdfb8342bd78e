/*
 * Walks UTF-8 text one character at a time to trim, count, cut, quote and lower-case it. The
 * public functions share one pattern: decode at a byte offset, then move on by the length decode
 * reports. That length is at least one, so the loops end even on malformed input. Offsets are in
 * bytes, while the counts passed in and returned are in characters.
 */
#include "text.hpp"

#include <core/utf8.hpp>

#include <fmt/format.h>

namespace zv::session_state::text {

namespace {

    // Decodes one UTF-8 sequence at `i`; a malformed byte reads as itself, one byte long.
    char32_t decode(std::string_view s, std::size_t i, std::size_t& len)
    {
        // Needs i < s.size(), which the calling loops ensure; cont does the bounds check for the
        // later bytes.
        auto const b0 = static_cast<unsigned char>(s[i]);
        auto cont = [&](std::size_t k) -> int {
            if (i + k >= s.size())
                return -1;
            auto const b = static_cast<unsigned char>(s[i + k]);
            return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
        };
        if (b0 < 0x80) {
            len = 1;
            return b0;
        }
        int need = 0;
        char32_t cp = 0;
        if ((b0 & 0xE0) == 0xC0) {
            need = 1;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            need = 2;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            need = 3;
            cp = b0 & 0x07;
        } else {
            len = 1;
            return b0;
        }
        // Each continuation byte adds six bits: E2 80 83 starts as 0x02, becomes 0x80, then 0x2003
        // with len 3. A missing or wrong continuation byte drops the partial value and consumes
        // just the lead byte, so the next call starts right after it.
        for (int k = 1; k <= need; ++k) {
            int const c = cont(k);
            if (c < 0) {
                len = 1;
                return b0;
            }
            cp = (cp << 6) | static_cast<char32_t>(c);
        }
        len = static_cast<std::size_t>(need) + 1;
        return cp;
    }

    bool is_unicode_space(char32_t c)
    {
        switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
        }
    }


}

std::string_view trim(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        if (!is_unicode_space(decode(s, begin, len)))
            break;
        begin += len;
    }
    // A forward scan remembers where the last non-space character ended. For "  a b " begin is 2
    // and last_kept is 5, giving "a b"; for text that is all space both equal s.size() and the
    // result is empty. The view points into the caller's text, which must outlive it.
    std::size_t end = begin;
    std::size_t last_kept = begin;
    while (end < s.size()) {
        std::size_t len = 0;
        bool const space = is_unicode_space(decode(s, end, len));
        end += len;
        if (!space)
            last_kept = end;
    }
    return s.substr(begin, last_kept - begin);
}

std::size_t char_count(std::string_view s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        std::size_t len = 0;
        decode(s, i, len);
        i += len;
    }
    return n;
}

std::string first_chars(std::string_view s, std::size_t n)
{
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) {
        std::size_t len = 0;
        decode(s, i, len);
        i += len;
    }
    return std::string(s.substr(0, i));
}

std::string last_chars(std::string_view s, std::size_t n)
{
    std::size_t const total = char_count(s);
    if (n >= total)
        return std::string(s);
    // The early return keeps total - n from wrapping. For "aéb" with n = 2 one character is
    // skipped, i becomes 1 and the last three bytes are returned.
    std::size_t i = 0;
    for (std::size_t k = 0; k < total - n; ++k) {
        std::size_t len = 0;
        decode(s, i, len);
        i += len;
    }
    return std::string(s.substr(i));
}

std::optional<std::string> trimmed_cut(std::optional<std::string> const& s, std::size_t n)
{
    if (!s)
        return std::nullopt;
    // Trimming comes first, so leading space doesn't use up n. The cut isn't trimmed again: "ab
    // cd" with n = 3 gives "ab " with its final space.
    std::string cut = first_chars(trim(*s), n);
    if (cut.empty())
        return std::nullopt;
    return cut;
}

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        char32_t const c = decode(s, i, len);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
            else
                out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string lower(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        char32_t c = decode(s, i, len);
        // A length of one means ASCII or a malformed byte, so the raw byte is copied. Sending a
        // stray byte through append_utf8 would encode it as a two-byte character.
        if (len == 1) {
            char ch = s[i];
            out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        } else {
            // These capitals lie 0x20 below their small forms, so É (0xC9) becomes é (0xE9). 0xD7
            // is the multiplication sign and has no lower case.
            if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
                c += 0x20;
            append_utf8(out, c);
        }
        i += len;
    }
    return out;
}

} // namespace zv::session_state::text
