/*
 * Reads a call's arguments and answers the call itself when they are unusable, so a caller that
 * gets none must return without replying again. args_of turns the body into a JSON object, taking
 * an empty body as `{}` and refusing a raw one; string_arg then picks one key from it.
 */
#include <services/args.hpp>

namespace zv::services {

std::optional<nlohmann::json> args_of(shell::Invoke& call)
{
    if (call.body.raw) {
        call.reply.reject("expected a JSON object of arguments");
        return std::nullopt;
    }
    try {
        auto parsed = call.body.bytes.empty() ? nlohmann::json::object() : nlohmann::json::parse(call.body.bytes);
        if (!parsed.is_object()) {
            call.reply.reject("expected a JSON object of arguments");
            return std::nullopt;
        }
        return parsed;
    } catch (nlohmann::json::exception const& e) {
        call.reply.reject(std::string("invalid arguments: ") + e.what());
        return std::nullopt;
    }
}

std::optional<std::string> string_arg(shell::Invoke& call, nlohmann::json const& args, char const* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        call.reply.reject(std::string("missing argument `") + key + "`");
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace zv::services
