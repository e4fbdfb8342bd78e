#include <shell/capabilities.hpp>

#include <core/paths.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zv::shell {

namespace {

    // The user's folder of a kind as xdg-user-dir reads it from user-dirs.dirs: a quoted path,
    // absolute or starting with $HOME/; anything else leaves the default.
    std::filesystem::path xdg_user_dir(std::filesystem::path const& home, std::string_view key, std::filesystem::path fallback)
    {
        char const* config = std::getenv("XDG_CONFIG_HOME");
        auto file = (config && *config ? std::filesystem::path(config) : home / ".config") / "user-dirs.dirs";
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
                continue;
            std::string_view value(line);
            value.remove_prefix(key.size() + 1);
            if (value.size() < 2 || value.front() != '"' || value.back() != '"')
                continue;
            value = value.substr(1, value.size() - 2);
            if (value.starts_with("$HOME/"))
                return home / std::string(value.substr(6));
            if (value.starts_with("/"))
                return std::filesystem::path(std::string(value));
        }
        return fallback;
    }

bool glob_at(std::string_view p, std::string_view t, bool slash_is_special)
{
    while (!p.empty()) {
        if (p.starts_with("**")) {
            auto rest = p.substr(2);
            // "/**/" may also match a single "/".
            if (rest.starts_with('/') && glob_at(rest.substr(1), t, slash_is_special))
                return true;
            for (size_t i = 0; i <= t.size(); ++i)
                if (glob_at(rest, t.substr(i), slash_is_special))
                    return true;
            return false;
        }
        if (p.front() == '*') {
            auto rest = p.substr(1);
            for (size_t i = 0; i <= t.size(); ++i) {
                if (glob_at(rest, t.substr(i), slash_is_special))
                    return true;
                if (i < t.size() && slash_is_special && t[i] == '/')
                    return false;
            }
            return false;
        }
        if (t.empty())
            return false;
        if (p.front() != '?' && p.front() != t.front())
            return false;
        if (p.front() == '?' && slash_is_special && t.front() == '/')
            return false;
        p.remove_prefix(1);
        t.remove_prefix(1);
    }
    return t.empty();
}

std::string fill(std::string text, std::map<std::string, std::string> const& hosts)
{
    for (auto const& [role, value] : hosts) {
        auto key = "{" + role + "}";
        for (size_t pos; (pos = text.find(key)) != std::string::npos;)
            text.replace(pos, key.size(), value);
    }
    return text;
}

Capabilities::Scope scope_from(nlohmann::json const& j, std::map<std::string, std::string> const& hosts)
{
    Capabilities::Scope s;
    auto take = [&](char const* list, std::vector<std::string>& paths, std::vector<std::string>& urls) {
        if (!j.contains(list))
            return;
        for (auto const& entry : j.at(list)) {
            if (entry.contains("path"))
                paths.push_back(entry.at("path").get<std::string>());
            if (entry.contains("url"))
                urls.push_back(fill(entry.at("url").get<std::string>(), hosts));
        }
    };
    take("allow", s.allow_paths, s.allow_urls);
    take("deny", s.deny_paths, s.deny_urls);
    return s;
}

void add(ResolvedScope& into, Capabilities::Scope const& s)
{
    into.allow_paths.insert(into.allow_paths.end(), s.allow_paths.begin(), s.allow_paths.end());
    into.deny_paths.insert(into.deny_paths.end(), s.deny_paths.begin(), s.deny_paths.end());
    into.allow_urls.insert(into.allow_urls.end(), s.allow_urls.begin(), s.allow_urls.end());
    into.deny_urls.insert(into.deny_urls.end(), s.deny_urls.begin(), s.deny_urls.end());
}

std::string expand(std::string const& pattern, PathVariables const& v)
{
    static std::pair<char const*, std::filesystem::path PathVariables::*> const vars[] = {
        { "$HOME", &PathVariables::home },
        { "$APPDATA", &PathVariables::app_data },
        { "$APPCACHE", &PathVariables::app_cache },
        { "$APPLOG", &PathVariables::app_log },
        { "$DESKTOP", &PathVariables::desktop },
        { "$DOCUMENT", &PathVariables::document },
        { "$DOWNLOAD", &PathVariables::download },
    };
    for (auto const& [name, member] : vars) {
        if (pattern.starts_with(name) && (pattern.size() == std::strlen(name) || pattern[std::strlen(name)] == '/'))
            return (v.*member).string() + pattern.substr(std::strlen(name));
    }
    return pattern;
}

// Lexically clean, then resolve symbolic links of the part that exists.
std::filesystem::path resolve_for_scope(std::filesystem::path const& path)
{
    std::error_code ec;
    auto absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
    auto resolved = std::filesystem::weakly_canonical(absolute, ec);
    if (ec)
        return absolute.lexically_normal();
    return resolved;
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view text)
{
    return glob_at(pattern, text, true);
}

bool label_match(std::string_view pattern, std::string_view label)
{
    return glob_at(pattern, label, false);
}

Result<Capabilities> Capabilities::parse(std::string_view json_text, std::map<std::string, std::string> const& hosts)
{
    Capabilities caps;
    try {
        auto doc = nlohmann::json::parse(json_text);
        for (auto const& [number, scope] : doc.at("scopes").items())
            caps.scopes[std::stoi(number)] = scope_from(scope, hosts);
        for (auto const& [service, scope] : doc.at("globalScopes").items())
            caps.global_scopes[service] = scope_from(scope, hosts);
        for (auto const& capability : doc.at("capabilities")) {
            auto windows = capability.at("windows").get<std::vector<std::string>>();
            for (auto const& [key, scope] : capability.at("commands").items()) {
                Grant grant { windows, std::nullopt };
                if (!scope.is_null())
                    grant.scope = scope.get<int>();
                caps.grants[key].push_back(std::move(grant));
            }
        }
    } catch (std::exception const& e) {
        return make_error(std::string("invalid capability table: ") + e.what());
    }
    return caps;
}

struct Capabilities::Deferred {
    std::string json_text;
    std::map<std::string, std::string> hosts;
    std::once_flag once;
    Result<Capabilities> table { make_error("not parsed") };
};

std::shared_ptr<Capabilities const> Capabilities::parse_at_first_check(std::string json_text, std::map<std::string, std::string> hosts)
{
    auto caps = std::make_shared<Capabilities>();
    caps->m_deferred = std::make_shared<Deferred>();
    caps->m_deferred->json_text = std::move(json_text);
    caps->m_deferred->hosts = std::move(hosts);
    return caps;
}

Result<ResolvedScope> Capabilities::check(std::string_view service_command, std::string_view window_label) const
{
    if (m_deferred) {
        auto& deferred = *m_deferred;
        std::call_once(deferred.once, [&] { deferred.table = parse(deferred.json_text, deferred.hosts); });
        if (!deferred.table)
            return make_error(deferred.table.error().message);
        return deferred.table->check(service_command, window_label);
    }
    auto refused = [&] { return make_error(fmt::format("Command plugin:{} not allowed by ACL", service_command)); };
    auto it = grants.find(service_command);
    if (it == grants.end())
        return refused();
    ResolvedScope resolved;
    bool any = false;
    for (auto const& grant : it->second) {
        bool matches = false;
        for (auto const& pattern : grant.windows)
            matches = matches || label_match(pattern, window_label);
        if (!matches)
            continue;
        any = true;
        if (grant.scope)
            if (auto s = scopes.find(*grant.scope); s != scopes.end())
                add(resolved, s->second);
    }
    if (!any)
        return refused();
    auto service = service_command.substr(0, service_command.find('|'));
    if (auto g = global_scopes.find(service); g != global_scopes.end())
        add(resolved, g->second);
    return resolved;
}

PathVariables PathVariables::for_identifier(std::string_view identifier)
{
    PathVariables v;
    v.home = zv::home_dir().value_or(std::filesystem::path("/nonexistent"));
    v.app_data = zv::app_data_dir(identifier).value_or(v.home / ".local/share" / identifier);
    char const* cache = std::getenv("XDG_CACHE_HOME");
    v.app_cache = (cache && *cache ? std::filesystem::path(cache) : v.home / ".cache") / identifier;
    v.app_log = v.app_data / "logs";
    v.desktop = v.home / "Desktop";
    v.document = v.home / "Documents";
    v.download = xdg_user_dir(v.home, "XDG_DOWNLOAD_DIR", v.home / "Downloads");
    // Patterns are compared with resolved paths, so resolve the roots too.
    for (auto* p : { &v.home, &v.app_data, &v.app_cache, &v.app_log, &v.desktop, &v.document, &v.download })
        *p = resolve_for_scope(*p);
    return v;
}

bool path_in_scope(ResolvedScope const& scope, PathVariables const& vars, std::filesystem::path const& resolved)
{
    auto text = resolved.string();
    auto matches_any = [&](std::vector<std::string> const& patterns) {
        for (auto const& p : patterns)
            if (glob_match(expand(p, vars), text))
                return true;
        return false;
    };
    return matches_any(scope.allow_paths) && !matches_any(scope.deny_paths);
}

Result<std::filesystem::path> check_path_scope(ResolvedScope const& scope, PathVariables const& vars, std::string_view path)
{
    auto resolved = resolve_for_scope(std::filesystem::path(std::string(path)));
    if (!path_in_scope(scope, vars, resolved))
        return make_error(fmt::format("forbidden path: {}", path));
    return resolved;
}

bool url_allowed(ResolvedScope const& scope, std::string_view url)
{
    // A user-info part ("http://allowed@elsewhere/") would let a pattern match a foreign host.
    if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        auto rest = url.substr(scheme_end + 3);
        auto authority = rest.substr(0, rest.find_first_of("/?#"));
        if (authority.find('@') != std::string_view::npos || authority.find('\\') != std::string_view::npos)
            return false;
    }
    auto matches_any = [&](std::vector<std::string> const& patterns) {
        for (auto const& p : patterns)
            if (label_match(p, url))
                return true;
        return false;
    };
    return matches_any(scope.allow_urls) && !matches_any(scope.deny_urls);
}

} // namespace zv::shell
