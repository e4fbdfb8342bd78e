/*
 * Decodes text one sequence at a time to judge or repair it as UTF-8. Both public functions
 * advance by the length sequence_at returns; on 0 one gives up and the other substitutes a
 * replacement character.
 */
#include "utf8.hpp"

#include <cstdint>

namespace zv::conversations {

namespace {

    // Length of the valid sequence at `i`, or 0.
    size_t sequence_at(std::string_view s, size_t i)
    {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // Tested before the continuation bytes are read, so a sequence cut off by the end of the
        // text is refused without reading past it.
        if (n == 0 || i + n > s.size())
            return 0;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return 0;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past U+10FFFF. C0 AF, for example, decodes
        // to 0x2F, which is below 0x80 and so belongs in one byte.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return n;
    }

} // namespace

bool valid_utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        auto n = sequence_at(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto n = sequence_at(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a truncated E2 98 yields two replacement characters.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace zv::conversations
