#pragma once
// The tolerant reading of conversation documents and deltas: strict first, then once more after
// replacing lone UTF-16 surrogate escapes by U+FFFD.
#include <core/error.hpp>
#include <core/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zv::conversations {

// The repaired text, or none when the text holds no lone surrogate escape.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text);

Result<json::Value> parse_json_lenient(std::string_view text);

// The same tolerance for a record read from text.
template<typename T> Result<T> from_text_lenient(std::string_view text)
{
    auto first = json::from_text<T>(text);
    if (first)
        return first;
    auto repaired = replace_lone_surrogate_escapes(text);
    if (!repaired)
        return first;
    return json::from_text<T>(*repaired);
}

} // namespace zv::conversations
