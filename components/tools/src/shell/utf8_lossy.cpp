/*
 * Copies well-formed UTF-8 unchanged and puts U+FFFD in place of each malformed piece, so the
 * result is valid UTF-8 whatever the input.
 */
#include <tools/shell/utf8_lossy.hpp>

namespace zv::tools {

std::string utf8_lossy(std::string_view bytes)
{
    static constexpr std::string_view k_replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0, n = bytes.size();
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char c = at(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t need = 0;
        // Bounds for the second byte only; narrowing them rules out overlong forms (E0, F0),
        // surrogates (ED) and values above U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            out += k_replacement;
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= n)
                break;
            unsigned char b = at(i + j);
            unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (b < l || b > h)
                break;
        }
        if (j == need + 1) {
            out.append(bytes.substr(i, need + 1));
            i += need + 1;
        } else {
            // Skips only the bytes that fitted: for E2 82 41, j stops at 2, one replacement is
            // written and 41 is read again as "A".
            out += k_replacement;
            i += j;
        }
    }
    return out;
}

} // namespace zv::tools
