#include "wide_text.hpp"

#include <cstdint>

namespace zv::tools {

namespace {

    constexpr char32_t k_replacement = 0xFFFD;

    uint32_t unit_at(std::string_view bytes, size_t at, size_t width, bool little)
    {
        uint32_t v = 0;
        for (size_t k = 0; k < width; ++k) {
            auto byte = static_cast<unsigned char>(bytes[at + (little ? width - 1 - k : k)]);
            v = (v << 8) | byte;
        }
        return v;
    }

} // namespace

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<WideEncoding> wide_encoding(std::string_view head)
{
    // UTF-32LE's mark begins with UTF-16LE's, so it is tested first.
    if (head.starts_with(std::string_view("\xFF\xFE\0\0", 4)))
        return WideEncoding::utf32le;
    if (head.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
        return WideEncoding::utf32be;
    if (head.starts_with("\xFF\xFE"))
        return WideEncoding::utf16le;
    if (head.starts_with("\xFE\xFF"))
        return WideEncoding::utf16be;
    return std::nullopt;
}

std::string wide_to_utf8(std::string_view bytes, WideEncoding encoding)
{
    bool little = encoding == WideEncoding::utf16le || encoding == WideEncoding::utf32le;
    size_t width = encoding == WideEncoding::utf16le || encoding == WideEncoding::utf16be ? 2 : 4;
    std::string out;
    out.reserve(bytes.size());
    size_t at = width; // past the mark
    while (at + width <= bytes.size()) {
        uint32_t unit = unit_at(bytes, at, width, little);
        at += width;
        if (width == 4) {
            append_utf8(out, unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF) ? k_replacement : unit);
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 2 <= bytes.size()) {
            uint32_t low = unit_at(bytes, at, 2, little);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                at += 2;
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? k_replacement : unit);
    }
    if (at < bytes.size())
        append_utf8(out, k_replacement);
    return out;
}

} // namespace zv::tools
