#pragma once
// Path arguments: the system would cut a path at its first NUL and act on another file, so such
// a value is refused before the command runs.
#include <shell/command/call.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zv::shell {

inline bool holds_nul(std::string const& value) { return value.find('\0') != std::string::npos; }
inline bool holds_nul(std::optional<std::string> const& value) { return value && holds_nul(*value); }
inline bool holds_nul(std::vector<std::string> const& values)
{
    for (auto const& value : values)
        if (holds_nul(value))
            return true;
    return false;
}

// `value` (a string, an optional one or a list of them) refused under `key` with
// "path holds a NUL character" when it holds one.
template<typename T>
Result<void> refuse_nul(CommandCall const& call, std::string_view key, T const& value)
{
    if (holds_nul(value))
        return std::unexpected(call.wrap(key, "path holds a NUL character"));
    return {};
}

// The argument under `key`, read and refused as above.
template<typename T>
Result<T> path_arg(CommandCall const& call, std::string_view key)
{
    auto v = call.arg<T>(key);
    if (v)
        TRY(refuse_nul(call, key, *v));
    return v;
}

} // namespace zv::shell
