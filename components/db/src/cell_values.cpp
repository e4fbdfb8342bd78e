/*
 * Decides whether a cell's text can become a JSON number or must stay text. The two entry points
 * check the characters first and convert afterwards, so words such as "NaN" or a stray suffix are
 * refused before any conversion. An empty result tells the caller to keep the original string.
 */
#include "cell_values.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zv::db {

std::optional<json::Value> cell_integer(std::string_view text)
{
    auto digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int64_t value = 0;
    // from_chars takes a leading minus but refuses a plus, so a plus is stepped over: "+42" is
    // read from "42".
    auto start = text.front() == '+' ? text.data() + 1 : text.data();
    auto [end, error] = std::from_chars(start, text.data() + text.size(), value);
    // Digits too many for an int64_t come back as an error here, before the narrower bound below.
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    // A reader that parses JSON numbers as doubles would round anything wider.
    if (value > k_max_exact_integer || value < -k_max_exact_integer)
        return std::nullopt;
    return json::Value(static_cast<long long>(value));
}

namespace {

    // Digits, an optional point, an optional exponent; an optional sign before each.
    bool is_decimal_number(std::string_view text)
    {
        size_t i = 0;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
        if (i < text.size() && text[i] == '.') {
            ++i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                ++i, ++digits;
        }
        // Digits on either side of the point will do: ".5" and "5." pass, while "." and "e5" stop
        // here.
        if (digits == 0)
            return false;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;
            size_t exponent = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                ++i, ++exponent;
            if (exponent == 0)
                return false;
        }
        return i == text.size();
    }

} // namespace

std::optional<json::Value> cell_float(std::string_view text)
{
    size_t digits = 0;
    for (char c : text)
        digits += c >= '0' && c <= '9';
    // Exponent digits count as well, so "1.5e10" weighs four.
    if (digits > 15 || !is_decimal_number(text))
        return std::nullopt;
    std::string copy(text);
    errno = 0;
    double value = std::strtod(copy.c_str(), nullptr);
    // "1e999" has few digits and a valid form yet converts to infinity, which JSON cannot write.
    if (!std::isfinite(value))
        return std::nullopt;
    return json::Value(value);
}

} // namespace zv::db
