#include <core/utf8.hpp>

#include <cstdint>
#include <cstring>

namespace zv {

namespace {

    // Length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are not one.
    size_t valid_sequence_length(std::string_view s, size_t i)
    {
        auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
        uint8_t c = b(i);
        if (c < 0x80)
            return 1;
        size_t len;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            return 0;
        }
        if (i + len > s.size())
            return 0;
        if (b(i + 1) < lo || b(i + 1) > hi)
            return 0;
        for (size_t k = 2; k < len; ++k)
            if (b(i + k) < 0x80 || b(i + k) > 0xBF)
                return 0;
        return len;
    }

    // Length of the maximal prefix of an invalid sequence at `i` (at least 1), as decoders replace it.
    size_t invalid_run_length(std::string_view s, size_t i)
    {
        auto c = static_cast<uint8_t>(s[i]);
        size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        size_t n = 1;
        while (n < want && i + n < s.size()) {
            auto d = static_cast<uint8_t>(s[i + n]);
            if (d < 0x80 || d > 0xBF)
                break;
            if (n == 1
                && ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90)
                    || (c == 0xF4 && d > 0x8F)))
                break;
            ++n;
        }
        return n;
    }

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= bytes.size())
            break;
        auto n = valid_sequence_length(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        auto n = valid_sequence_length(bytes, i);
        if (n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_run_length(bytes, i);
        }
    }
    return out;
}

std::vector<std::string_view> utf8_characters(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t next = i + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        out.push_back(text.substr(i, next - i));
        i = next;
    }
    return out;
}

size_t utf8_lead_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

char32_t decode_utf8_lenient(std::string_view text, size_t& i)
{
    auto c = static_cast<unsigned char>(text[i]);
    size_t n = utf8_lead_length(c);
    if (n == 1 || i + n > text.size()) {
        ++i;
        return c;
    }
    char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    return cp;
}

char32_t decode_utf8_or_replacement(std::string_view text, size_t& i)
{
    if (valid_sequence_length(text, i) == 0) {
        ++i;
        return 0xFFFD;
    }
    return decode_utf8_lenient(text, i);
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_white_space(decode_utf8_lenient(text, next)))
            break;
        begin = next;
    }
    size_t end = begin;
    for (size_t i = begin; i < text.size();) {
        if (!is_white_space(decode_utf8_lenient(text, i)))
            end = i;
    }
    return text.substr(begin, end - begin);
}

std::string_view utf8_byte_prefix(std::string_view text, size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace zv
