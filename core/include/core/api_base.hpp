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
