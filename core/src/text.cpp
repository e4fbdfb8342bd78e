#include <core/text.hpp>

namespace zv {

namespace {

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int hi = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<uint64_t> parse_u64_decimal(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

    bool is_word_byte(char c)
    {
        auto b = static_cast<unsigned char>(c);
        return b >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    // Where a last " (CODE)" of capitals, digits and "_" starts; the text's end when none.
    size_t trailing_code(std::string_view text)
    {
        if (!text.ends_with(')'))
            return text.size();
        auto open = text.rfind('(');
        if (open == std::string_view::npos || open + 2 >= text.size() || text.size() - open > 42)
            return text.size();
        for (size_t i = open + 1; i + 1 < text.size(); ++i) {
            char c = text[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
                return text.size();
        }
        return open > 0 && text[open - 1] == ' ' ? open - 1 : open;
    }

} // namespace

std::string without_quoted_values(std::string_view text)
{
    std::string out;
    size_t at = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char q = text[i];
        if ((q != '"' && q != '\'' && q != '`') || (i > 0 && is_word_byte(text[i - 1])))
            continue;
        size_t close = i + 1;
        while (close < text.size() && (text[close] != q || (close + 1 < text.size() && is_word_byte(text[close + 1]))))
            ++close;
        out.append(text.substr(at, i - at));
        out += q;
        out += "…";
        if (close >= text.size()) {
            auto code = trailing_code(text);
            out += q;
            if (code > i)
                out.append(text.substr(code));
            return out;
        }
        out += q;
        at = close + 1;
        i = close;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace zv
