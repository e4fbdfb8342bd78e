#pragma once
// A maker API base given from outside (an environment variable): the bearer key goes with every
// request, so it is taken only over https, or over plain http to this machine.
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// https://…, or http:// to localhost, 127.0.0.0/8 or [::1]; the scheme in any case. No user
// name or password, query or fragment.
bool is_safe_api_base(std::string_view url);

// The refusal of a maker API base given to a command that sends the maker key or a token to it.
inline constexpr char const* k_api_base_refused
    = "Adresse du serveur K.Elvra refusée : HTTPS requis (HTTP seulement en loopback), sans identifiants, query ni fragment.";

// The variable through which the user names another maker API.
inline constexpr char const* k_api_url_override_variable = "KELVRA_API_URL";

// The refusal of a base that is neither this build's maker API nor the one the user named.
inline constexpr char const* k_api_base_not_configured
    = "Adresse du serveur K.Elvra refusée : la clé et les jetons ne partent que vers l’API configurée (celle de "
      "l’application ou KELVRA_API_URL).";

// Whether `requested` names `builtin` or the accepted KELVRA_API_URL: scheme and host compared
// in any case, trailing slashes ignored. A refusal is logged with the base's scheme and host.
bool is_configured_api_base(std::string_view requested, std::string_view builtin);

struct ApiBaseOverride {
    enum class State : uint8_t {
        Absent, // unset or empty: the build's own base applies
        Accepted,
        Refused,
    };
    State state { State::Absent };
    std::string url;
};

// The variable `name` read now and judged by `is_safe_api_base`.
ApiBaseOverride read_api_base_override(char const* name);

} // namespace zv
