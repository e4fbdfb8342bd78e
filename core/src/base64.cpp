/*
 * Converts bytes to padded standard Base64 and back. Decoding is strict and accepts a single
 * spelling for given bytes: it checks the symbols, then the length and padding, then the unused
 * bits of the last symbol. The first check that fails gives the error text.
 */
#include <core/base64.hpp>

#include <cstdint>

namespace zv {

namespace {

    constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    int symbol_value(char c)
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    }

    // The cast keeps bytes above 127 from printing as negative numbers.
    std::string invalid_symbol(char c, size_t offset)
    {
        return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(offset)
            + ".";
    }

} // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" gives "TWFu".
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += k_alphabet[v >> 18];
        out += k_alphabet[(v >> 12) & 63];
        out += k_alphabet[(v >> 6) & 63];
        out += k_alphabet[v & 63];
    }
    // One or two bytes remain, filled with zero bits: "M" gives "TQ==", "Ma" gives "TWE=".
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += k_alphabet[v >> 18];
        out += k_alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += k_alphabet[v >> 18];
        out += k_alphabet[(v >> 12) & 63];
        out += k_alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text)
{
    size_t padding = 0;
    // At most two "=" count as padding; a third falls in the body and is reported as an invalid
    // symbol.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    size_t body = text.size() - padding;
    for (size_t i = 0; i < body; ++i)
        if (symbol_value(text[i]) < 0)
            return std::unexpected(invalid_symbol(text[i], i));
    if (text.size() % 4 != 0) {
        if (padding == 0 && body % 4 == 1)
            return std::unexpected(std::string("Invalid input length"));
        return std::unexpected(std::string("Invalid padding"));
    }
    std::string out;
    out.reserve(body / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < body; ++i) {
        // Old bits fall off the top of `acc` harmlessly, since only the lowest `bits` ones are
        // still to be written.
        acc = (acc << 6) | uint32_t(symbol_value(text[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (padding > 0 && (body % 4) + padding != 4)
        return std::unexpected(std::string("Invalid padding"));
    // Leftover bits must be zero. "TQ==" leaves four zero bits after "M"; "TR==" would give the
    // same byte but leaves 0001, so it is refused with symbol 82 at offset 1.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[body - 1]))
            + ", offset " + std::to_string(body - 1) + ".");
    return out;
}

} // namespace zv
