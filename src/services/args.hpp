#pragma once
// Argument reading shared by the shell services (their shapes are ours, not a fixed contract).
#include <nlohmann/json.hpp>
#include <optional>
#include <shell/invoke.hpp>
#include <string>

namespace zv::services {

// Parses the call's JSON object; answers the call with an error and returns none when it isn't one.
std::optional<nlohmann::json> args_of(shell::Invoke& call);
// A required string argument; answers "missing argument `<key>`" when absent.
std::optional<std::string> string_arg(shell::Invoke& call, nlohmann::json const& args, char const* key);

inline void resolve_json(shell::Invoke& call, nlohmann::json const& value)
{
    call.reply.resolve(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace zv::services
