#pragma once
// The fixed list of secret and credential paths that no grant or consent can open.
#include <filesystem>

namespace zv::fs_permissions {

// True when the path names a secret or credential file, or lies inside a credential folder.
bool classify_sensitive_path(std::filesystem::path const& path);

} // namespace zv::fs_permissions
