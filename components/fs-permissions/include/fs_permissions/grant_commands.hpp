/*
 * Declares the steps behind the permission commands: evaluate and list only read, while grant and
 * revoke change a project's record and return it as it stands afterwards.
 */
#pragma once
// Bodies of the four fs_permissions_* commands; failures are the page's message texts.
#include <core/error.hpp>
#include <fs_permissions/evaluate.hpp>
#include <fs_permissions/project_grants.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zv::fs_permissions {

// `kind` is "file" or "dir"; fs_permissions_grant refuses other texts before anything is saved.
struct GrantInput {
    std::string project_path;
    std::string target_path;
    std::string kind;
};

FsPermissionVerdict fs_permissions_evaluate(std::optional<std::string_view> project_path, std::string_view target_path);
Result<ProjectGrants> fs_permissions_grant(GrantInput const& input);
Result<ProjectGrants> fs_permissions_revoke(
    std::string_view project_path, std::string_view target_path, std::string_view kind);
ProjectGrants fs_permissions_list(std::string_view project_path);

} // namespace zv::fs_permissions
