#include <db/sql_guard.hpp>

#include "native_libraries.hpp"

#include <core/utf8.hpp>

#include <optional>

namespace zv::db {

namespace {

    constexpr std::string_view k_empty = "requête vide";
    constexpr std::string_view k_two_statements = "une seule instruction par requête (« ; » au milieu)";

    // ICU's property and category numbers (uchar.h).
    constexpr int k_alphabetic = 0;
    constexpr int8_t k_decimal_number = 9, k_letter_number = 10, k_other_number = 11;

    // Word characters; ICU answers only for non-ASCII ones, so ASCII statements never open it.
    class WordClass {
    public:
        Result<bool> is_word(char32_t c)
        {
            if (c < 0x80)
                return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!m_icu)
                m_icu = TRY(icu_library());
            auto cp = static_cast<int32_t>(c);
            if (m_icu->has_binary_property(cp, k_alphabetic))
                return true;
            auto type = m_icu->char_type(cp);
            return type == k_decimal_number || type == k_letter_number || type == k_other_number;
        }

    private:
        Icu const* m_icu { nullptr };
    };

    // Step 2: white space and semicolons off the end.
    std::string_view without_trailing_semicolons(std::string_view text)
    {
        size_t end = 0;
        for (size_t i = 0; i < text.size();) {
            char32_t c = decode_utf8_lenient(text, i);
            if (c != ';' && !is_white_space(c))
                end = i;
        }
        return text.substr(0, end);
    }

    // The end of a quoted run opened at `open`, one past its closing quote; none when unclosed.
    std::optional<size_t> quoted_end(std::string_view text, size_t open, SqlDialect dialect)
    {
        char quote = text[open];
        for (size_t i = open + 1; i < text.size(); ++i) {
            if (dialect == SqlDialect::databricks && text[i] == '\\') {
                ++i;
                continue;
            }
            if (text[i] != quote)
                continue;
            if (i + 1 < text.size() && text[i + 1] == quote) {
                ++i;
                continue;
            }
            return i + 1;
        }
        return std::nullopt;
    }

    // The delimiter "$tag$" opening at `at`, or none when this "$" is an ordinary character.
    Result<std::optional<std::string_view>> dollar_delimiter(std::string_view text, size_t at, WordClass& words)
    {
        size_t i = at + 1;
        if (i < text.size() && text[i] >= '0' && text[i] <= '9')
            return std::optional<std::string_view> {};
        while (i < text.size()) {
            size_t next = i;
            char32_t c = decode_utf8_lenient(text, next);
            if (!TRY(words.is_word(c)))
                break;
            i = next;
        }
        if (i < text.size() && text[i] == '$')
            return std::optional<std::string_view> { text.substr(at, i + 1 - at) };
        return std::optional<std::string_view> {};
    }

    // Step 3: true when a semicolon stands outside quotes and comments.
    Result<bool> has_inner_semicolon(std::string_view text, SqlDialect dialect, WordClass& words)
    {
        size_t i = 0;
        while (i < text.size()) {
            char c = text[i];
            if (c == '\'' || c == '"') {
                auto end = quoted_end(text, i, dialect);
                if (!end)
                    return false;
                i = *end;
            } else if (c == '$' && dialect == SqlDialect::postgres) {
                auto delimiter = TRY(dollar_delimiter(text, i, words));
                if (!delimiter) {
                    ++i;
                    continue;
                }
                auto close = text.find(*delimiter, i + delimiter->size());
                if (close == std::string_view::npos)
                    return false;
                i = close + delimiter->size();
            } else if (text.substr(i, 2) == "--") {
                auto line_feed = text.find('\n', i + 2);
                if (line_feed == std::string_view::npos)
                    return false;
                i = line_feed;
            } else if (text.substr(i, 2) == "/*") {
                auto close = text.find("*/", i + 2);
                if (close == std::string_view::npos)
                    return false;
                i = close + 2;
            } else if (c == ';') {
                return true;
            } else {
                ++i;
            }
        }
        return false;
    }

    // Step 4: the first word after leading white space, parentheses and comments.
    Result<std::string> first_word(std::string_view text, WordClass& words)
    {
        size_t i = 0;
        for (;;) {
            if (i >= text.size())
                return std::string();
            size_t next = i;
            char32_t c = decode_utf8_lenient(text, next);
            if (c == '(' || is_white_space(c)) {
                i = next;
            } else if (text.substr(i, 2) == "--") {
                auto line_feed = text.find('\n', i + 2);
                if (line_feed == std::string_view::npos)
                    return std::string();
                i = line_feed + 1;
            } else if (text.substr(i, 2) == "/*") {
                auto close = text.find("*/", i + 2);
                if (close == std::string_view::npos)
                    return std::string();
                i = close + 2;
            } else {
                break;
            }
        }
        size_t end = i;
        while (end < text.size()) {
            size_t next = end;
            if (!TRY(words.is_word(decode_utf8_lenient(text, next))))
                break;
            end = next;
        }
        std::string word(text.substr(i, end - i));
        for (auto& ch : word) {
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        }
        return word;
    }

} // namespace

Result<std::string> check_read_only_sql(std::string_view sql, SqlDialect dialect)
{
    auto candidate = without_trailing_semicolons(trim_white_space(sql));
    if (candidate.empty())
        return make_error(std::string(k_empty));
    WordClass words;
    if (TRY(has_inner_semicolon(candidate, dialect, words)))
        return make_error(std::string(k_two_statements));
    auto word = TRY(first_word(candidate, words));
    if (word != "select" && word != "with" && word != "table" && word != "values")
        return make_error("lecture seule : SELECT, WITH, TABLE ou VALUES en tête (reçu « " + word + " »)");
    return std::string(candidate);
}

std::string wrap_with_limit(std::string_view sql, uint64_t limit)
{
    return "SELECT * FROM (" + std::string(sql) + "\n) AS zentrova_q LIMIT " + std::to_string(limit + 1);
}

} // namespace zv::db
