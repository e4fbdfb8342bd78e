/*
 * Decides whether a path is denied, allowed or needs the user's consent, and writes that verdict
 * as JSON. Grants are read from disk at each evaluation, so a change counts from the next call on.
 */
#include <fs_permissions/deny_list.hpp>
#include <fs_permissions/evaluate.hpp>
#include <fs_permissions/path_text.hpp>
#include <fs_permissions/project_grants.hpp>

#include <nlohmann/json.hpp>

namespace zv::fs_permissions {

FsPermissionVerdict evaluate_path_access(
    std::optional<std::string_view> project_path, std::filesystem::path const& target)
{
    // Must stay ahead of the grants: a stored grant covering a denied path then has no effect.
    if (on_deny_list(target))
        return FsPermissionVerdict::denied(std::string(k_deny_reason));
    if (!project_path)
        return FsPermissionVerdict::needs_consent();
    auto grants = load_project_grants(*project_path);
    // Grants are stored as path_text too, so both sides have the same form.
    if (grants_cover(grants, path_text(target)))
        return FsPermissionVerdict::allowed();
    return FsPermissionVerdict::needs_consent();
}

std::string serialize_fs_permission_verdict(FsPermissionVerdict const& verdict)
{
    // The ordered type keeps insertion order, so "kind" comes before "reason".
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    switch (verdict.kind) {
    case FsPermissionVerdict::Kind::Allowed:
        j["kind"] = "allowed";
        break;
    case FsPermissionVerdict::Kind::NeedsConsent:
        j["kind"] = "needs_consent";
        break;
    case FsPermissionVerdict::Kind::Denied:
        j["kind"] = "denied";
        j["reason"] = verdict.reason;
        break;
    }
    // -1 gives compact output; `replace` turns invalid UTF-8 into U+FFFD where the default would
    // throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zv::fs_permissions
