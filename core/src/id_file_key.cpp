#include <core/id_file_key.hpp>

#include <core/utf8.hpp>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

namespace zv {

namespace {

    bool is_key_char(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    }

} // namespace

bool is_plain_file_id(std::string_view id, size_t readable_chars)
{
    return id.size() <= readable_chars
        && std::all_of(id.begin(), id.end(), [](char c) { return is_key_char(static_cast<unsigned char>(c)); });
}

std::string legacy_id_file_key(std::string_view id, size_t readable_chars)
{
    std::string key;
    size_t i = 0;
    while (i < id.size() && key.size() < readable_chars) {
        auto c = static_cast<unsigned char>(id[i]);
        if (is_key_char(c)) {
            key.push_back(static_cast<char>(c));
            ++i;
        } else {
            key.push_back('_');
            i += std::min(utf8_lead_length(c), id.size() - i);
        }
    }
    return key;
}

std::string id_file_key(std::string_view id, size_t readable_chars)
{
    if (is_plain_file_id(id, readable_chars))
        return std::string(id);
    // The readable form alone would be shared ("a.b" and "a_b") or cut; the hash of the whole id
    // after a '.', which no plain id holds, keeps each id its own file.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : id) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return fmt::format("{}.{:016x}", legacy_id_file_key(id, readable_chars), hash);
}

} // namespace zv
