#pragma once
// Which window may call which shell-service command, and the allow-lists handed to the service.
#include <core/error.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::shell {

// The union of the scopes of the grants a call matched, plus the service's global scope.
struct ResolvedScope {
    std::vector<std::string> allow_paths, deny_paths;
    std::vector<std::string> allow_urls, deny_urls;
};

struct Capabilities {
    struct Grant {
        std::vector<std::string> windows;
        std::optional<int> scope;
    };
    struct Scope {
        std::vector<std::string> allow_paths, deny_paths, allow_urls, deny_urls;
    };
    // "service|command" → grants.
    std::map<std::string, std::vector<Grant>, std::less<>> grants;
    std::map<int, Scope> scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;

    // `hosts` fills {makerApi}-style placeholders of the URL patterns.
    static Result<Capabilities> parse(std::string_view json_text, std::map<std::string, std::string> const& hosts);
    // The same table, parsed at its first check: a start or a tool that calls no shell service
    // does not pay for it. A table that does not parse fails every check with the reason.
    static std::shared_ptr<Capabilities const> parse_at_first_check(std::string json_text, std::map<std::string, std::string> hosts);

    // "Command plugin:… not allowed by ACL" when no grant matches the window.
    Result<ResolvedScope> check(std::string_view service_command, std::string_view window_label) const;

private:
    struct Deferred;
    std::shared_ptr<Deferred> m_deferred;
};

// Glob over text: "*" any run of characters but "/", "**" any run including "/", "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);
// Glob for window labels: "*" matches anything.
bool label_match(std::string_view pattern, std::string_view label);

struct PathVariables {
    std::filesystem::path home, app_data, app_cache, app_log, desktop, document, download;
    static PathVariables for_identifier(std::string_view identifier);
};

// The allow and deny patterns on a path already resolved (absolute, free of links): matched as it is.
bool path_in_scope(ResolvedScope const& scope, PathVariables const& vars, std::filesystem::path const& resolved);
// Resolves "..", "." and symbolic links (of the longest existing prefix) before testing the scope.
// Fails with "forbidden path: <path>".
Result<std::filesystem::path> check_path_scope(ResolvedScope const& scope, PathVariables const& vars, std::string_view path);
bool url_allowed(ResolvedScope const& scope, std::string_view url);

} // namespace zv::shell
