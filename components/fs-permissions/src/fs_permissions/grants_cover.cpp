/*
 * Decides whether stored grants reach a path: a file entry must equal the target's text, while a
 * directory entry reaches whatever path_starts_with places under it.
 */
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/project_grants.hpp>

#include <algorithm>

namespace zv::fs_permissions {

bool grants_cover(ProjectGrants const& grants, std::string_view target)
{
    if (std::find(grants.files.begin(), grants.files.end(), target) != grants.files.end())
        return true;
    std::filesystem::path target_path { std::string(target) };
    for (auto const& dir : grants.dirs) {
        // Empty entries are skipped, so they grant nothing.
        if (dir.empty())
            continue;
        if (path_starts_with(target_path, std::filesystem::path(dir)))
            return true;
    }
    return false;
}

} // namespace zv::fs_permissions
