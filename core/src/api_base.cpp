/*
 * Decides which server addresses may receive the key and the tokens. An override from the
 * environment must pass a form check: https to a named host, or plain http to this machine alone.
 * A requested address is then brought to a comparable form and matched against the built-in base
 * and, if it passed that check, the override. Nothing is cached, so a comparison that gets as far
 * as the override reads the environment again.
 */
#include <core/api_base.hpp>

#include <spdlog/spdlog.h>

#include <cctype>
#include <cstdlib>

namespace zv {

namespace {

    bool starts_with_nocase(std::string_view text, std::string_view prefix)
    {
        if (text.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
                return false;
        }
        return true;
    }

    bool equals_nocase(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && starts_with_nocase(a, b);
    }

    // Dotted decimal with a first part of 127.
    bool is_ipv4_loopback(std::string_view host)
    {
        int parts = 0;
        size_t at = 0;
        while (at <= host.size()) {
            size_t end = host.find('.', at);
            if (end == std::string_view::npos)
                end = host.size();
            auto part = host.substr(at, end - at);
            if (part.empty() || part.size() > 3)
                return false;
            int value = 0;
            for (char c : part) {
                if (c < '0' || c > '9')
                    return false;
                value = value * 10 + (c - '0');
            }
            if (value > 255 || (parts == 0 && value != 127))
                return false;
            ++parts;
            at = end + 1;
        }
        return parts == 4;
    }

    // The port goes but the brackets of an IPv6 host stay: "u@[::1]:80/x" gives "[::1]". An
    // unclosed bracket gives an empty host, which is_safe_api_base refuses under either scheme.
    std::string_view host_of(std::string_view rest)
    {
        auto authority = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            return close == std::string_view::npos ? std::string_view {} : authority.substr(0, close + 1);
        }
        return authority.substr(0, authority.find(':'));
    }

} // namespace

bool is_safe_api_base(std::string_view url)
{
    // A base names a server and a path only: credentials, a query or a fragment would ride along
    // with every request built on it.
    if (url.find_first_of("?#") != std::string_view::npos)
        return false;
    auto scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
        auto rest = url.substr(scheme_end + 3);
        if (rest.substr(0, rest.find('/')).find('@') != std::string_view::npos)
            return false;
    }
    if (starts_with_nocase(url, "https://"))
        return !host_of(url.substr(8)).empty();
    if (!starts_with_nocase(url, "http://"))
        return false;
    auto host = host_of(url.substr(7));
    return equals_nocase(host, "localhost") || host == "[::1]" || is_ipv4_loopback(host);
}

ApiBaseOverride read_api_base_override(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !*value)
        return {};
    // A refused value is returned with its text, so the caller can tell it from an unset or empty
    // variable.
    ApiBaseOverride out;
    out.url = value;
    out.state = is_safe_api_base(out.url) ? ApiBaseOverride::State::Accepted : ApiBaseOverride::State::Refused;
    return out;
}

namespace {

    // Scheme and authority in lower case, the path as written, without trailing slashes.
    std::string comparable_base(std::string_view url)
    {
        std::string out(url);
        while (!out.empty() && out.back() == '/')
            out.pop_back();
        auto scheme_end = out.find("://");
        auto host_end = scheme_end == std::string::npos ? out.size() : out.find('/', scheme_end + 3);
        if (host_end == std::string::npos)
            host_end = out.size();
        for (size_t i = 0; i < host_end; ++i)
            out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
        return out;
    }

    // What the log may show of a refused base: no user name, password or path.
    std::string scheme_and_host(std::string_view url)
    {
        auto scheme_end = url.find("://");
        if (scheme_end == std::string_view::npos)
            return "(sans schéma)";
        auto rest = url.substr(scheme_end + 3);
        auto authority = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        return std::string(url.substr(0, scheme_end + 3)) + std::string(authority);
    }

} // namespace

bool is_configured_api_base(std::string_view requested, std::string_view builtin)
{
    auto wanted = comparable_base(requested);
    // An empty built-in base is skipped; otherwise an empty request, or one made of slashes, would
    // compare equal to it.
    if (!builtin.empty() && wanted == comparable_base(builtin))
        return true;
    auto chosen = read_api_base_override(k_api_url_override_variable);
    if (chosen.state == ApiBaseOverride::State::Accepted && wanted == comparable_base(chosen.url))
        return true;
    spdlog::warn("[api-base] adresse refusée pour la clé et les jetons : {}", scheme_and_host(requested));
    return false;
}

} // namespace zv
