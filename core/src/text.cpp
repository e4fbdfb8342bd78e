#include <core/text.hpp>

#include <algorithm>
#include <optional>
#include <utility>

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

    bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // A SQLSTATE ("22P02") or a Databricks error class ("CAST_INVALID_INPUT").
    bool is_error_code(std::string_view code)
    {
        auto code_char
            = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'; };
        if (code.empty() || code.size() > 80 || !std::ranges::all_of(code, code_char))
            return false;
        if (code.size() == 5 && code.find_first_of("_.") == std::string_view::npos)
            return true;
        return is_ascii_letter(code[0]) && code.find('_') != std::string_view::npos;
    }

    // Where the last "(CODE)" of the text opens and where it ends.
    std::optional<std::pair<size_t, size_t>> last_code(std::string_view text)
    {
        std::optional<std::pair<size_t, size_t>> found;
        size_t open = std::string_view::npos;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '(')
                open = i;
            else if (text[i] == ')' && open != std::string_view::npos && i - open <= 81
                && is_error_code(text.substr(open + 1, i - open - 1)))
                found = std::pair { open, i + 1 };
        }
        return found;
    }

    // Where a value may start: an ASCII quote with no letter or digit before it (so the
    // apostrophe of "doesn't" is none). In a server's message also any colon and "«" (a server
    // speaking French quotes so); elsewhere a colon glued to a word ("host: …", not our " : ").
    size_t value_start(std::string_view text, bool server)
    {
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if ((c == '"' || c == '\'' || c == '`') && (i == 0 || !is_word_byte(text[i - 1])))
                return i;
            if (c == ':' && (server || (i > 0 && text[i - 1] != ' ')))
                return i;
            if (server && text.substr(i, 2) == "\u00ab")
                return i;
        }
        return text.size();
    }

    std::string_view without_trailing_blanks(std::string_view text)
    {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    }

    // The text up to its first value, "…" marking the cut.
    std::string cut_at_value(std::string_view text, bool server)
    {
        auto at = value_start(text, server);
        if (at == text.size())
            return std::string(text);
        auto kept = std::string(without_trailing_blanks(text.substr(0, at)));
        return kept.ends_with("…") ? kept : kept + "…";
    }

    // A word of the server's own wording: letters (any script), "_", "-", "/" and an inner
    // apostrophe, then punctuation; or an error class in brackets, "[DIVIDE_BY_ZERO]". A word
    // holding a digit, a parenthesis or a dot inside (a number, "f(integer)", "t.col") is what
    // the server echoes of the statement.
    bool is_own_word(std::string_view word)
    {
        if (word.size() > 2 && word.front() == '[' && word.back() == ']')
            return std::ranges::all_of(word.substr(1, word.size() - 2),
                [](char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.'; });
        while (!word.empty() && std::string_view(".,;!?").find(word.back()) != std::string_view::npos)
            word.remove_suffix(1);
        for (size_t i = 0; i < word.size(); ++i) {
            char c = word[i];
            bool letter = is_ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80;
            if (!letter && c != '_' && c != '-' && c != '/' && !(c == '\'' && i > 0))
                return false;
        }
        return true;
    }

    // The words kept as they are, each other run of words as one "…".
    std::string own_words(std::string_view text)
    {
        std::string out;
        for (size_t at = 0; at < text.size();) {
            auto end = std::min(text.find_first_of(" \t", at), text.size());
            auto word = text.substr(at, end - at);
            at = end + 1;
            if (word.empty())
                continue;
            auto kept = is_own_word(word) ? word : std::string_view("…");
            if (kept == "…" && out.ends_with("…"))
                continue;
            out += out.empty() ? "" : " ";
            out += kept;
        }
        return out;
    }

    // A server's message: its own words up to its first value.
    std::string server_words(std::string_view message)
    {
        auto at = value_start(message, true);
        auto out = own_words(message.substr(0, at));
        if (at < message.size() && !out.ends_with("…"))
            out += "…";
        return out;
    }

} // namespace

std::string without_server_values(std::string_view text)
{
    auto code = last_code(text);
    // Databricks may give its SQLSTATE only inside its message.
    if (!code)
        return text.find("SQLSTATE") == std::string_view::npos ? cut_at_value(text, false) : server_words(text);
    auto out = server_words(text.substr(0, code->first));
    out += out.empty() ? "" : " ";
    out += text.substr(code->first, code->second - code->first);
    return out + cut_at_value(text.substr(code->second), false);
}

} // namespace zv
