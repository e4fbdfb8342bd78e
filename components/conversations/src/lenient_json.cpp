#include <conversations/lenient_json.hpp>

namespace zv::conversations {

namespace {

    int hex_value(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The 16-bit value of a \uXXXX escape starting at `i`, or -1.
    int unicode_escape_at(std::string_view text, size_t i)
    {
        // The length test also covers a start past the end, which happens when the caller looks
        // for a second escape after the last one.
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
            return -1;
        int value = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
            int h = hex_value(text[k]);
            if (h < 0)
                return -1;
            value = value * 16 + h;
        }
        return value;
    }

} // namespace

std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text)
{
    std::string out;
    size_t copy_from = 0;
    bool replaced = false;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        int value = unicode_escape_at(text, i);
        if (value < 0) {
            i += 2;
            continue;
        }
        if (value >= 0xD800 && value <= 0xDBFF) {
            int next = unicode_escape_at(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 12;
                continue;
            }
        }
        if (value >= 0xD800 && value <= 0xDFFF) {
            // Everything since the last replacement is copied in one run.
            out.append(text.substr(copy_from, i - copy_from));
            out.append("\\ufffd");
            i += 6;
            copy_from = i;
            replaced = true;
            continue;
        }
        i += 6;
    }
    if (!replaced)
        return std::nullopt;
    out.append(text.substr(copy_from));
    return out;
}

Result<json::Value> parse_json_lenient(std::string_view text)
{
    auto first = json::parse(text);
    if (first)
        return first;
    auto repaired = replace_lone_surrogate_escapes(text);
    if (!repaired)
        return first;
    return json::parse(*repaired);
}

} // namespace zv::conversations
