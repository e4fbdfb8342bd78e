#pragma once
#include <filesystem>
#include <optional>

namespace zv::fs_permissions {

// The canonical form of a path whose last parts may not exist yet: the nearest existing
// ancestor is resolved (links included) and the missing names are appended as written.
// A dangling link met on the way is followed to where it points, so the result always
// names the place a write would reach. Nothing when no ancestor exists or the nearest
// existing one is not a folder.
std::optional<std::filesystem::path> canonicalize_lenient(std::filesystem::path const& path);

// The canonical form of an existing path, or nothing.
std::optional<std::filesystem::path> canonicalize_strict(std::filesystem::path const& path);

// True when `path` is `root` or lies below it, compared component by component.
bool path_starts_with(std::filesystem::path const& path, std::filesystem::path const& root);

} // namespace zv::fs_permissions
