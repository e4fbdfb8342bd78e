#include <core/cut_values.hpp>

#include <core/utf8.hpp>

#include <nlohmann/json.hpp>

namespace zv {

std::string cut_with_ellipsis(std::string_view text, size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return std::string(text);
    return std::string(utf8_byte_prefix(text, max_bytes)) + "\u2026";
}

void cut_long_strings(nlohmann::json& value, size_t max_bytes)
{
    if (value.is_string()) {
        if (auto const& text = value.get_ref<std::string const&>(); text.size() > max_bytes)
            value = cut_with_ellipsis(text, max_bytes);
    } else if (value.is_array()) {
        for (auto& member : value)
            cut_long_strings(member, max_bytes);
    } else if (value.is_object()) {
        bool long_key = false;
        for (auto& [key, member] : value.items()) {
            long_key = long_key || key.size() > max_bytes;
            cut_long_strings(member, max_bytes);
        }
        if (!long_key)
            return;
        auto cut = nlohmann::json::object();
        for (auto& [key, member] : value.items())
            cut[cut_with_ellipsis(key, max_bytes)] = std::move(member);
        value = std::move(cut);
    }
}

void cut_long_strings(json::Value& value, size_t max_bytes)
{
    if (value.is_string()) {
        if (value.as_string().size() > max_bytes)
            value = json::Value(cut_with_ellipsis(value.as_string(), max_bytes));
    } else if (value.is_array()) {
        for (auto& member : value.as_array())
            cut_long_strings(member, max_bytes);
    } else if (value.is_object()) {
        bool long_key = false;
        for (auto& [key, member] : value.as_object()) {
            long_key = long_key || key.size() > max_bytes;
            cut_long_strings(member, max_bytes);
        }
        if (!long_key)
            return;
        json::Object cut;
        for (auto& [key, member] : value.as_object())
            cut.insert_or_assign(cut_with_ellipsis(key, max_bytes), std::move(member));
        value = json::Value(std::move(cut));
    }
}

} // namespace zv
