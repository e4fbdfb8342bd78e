#pragma once
// The fixed list of secret and credential paths that no grant or consent can open.
#include <filesystem>
#include <span>
#include <string_view>

namespace zv::fs_permissions {

// True when the path names a secret or credential file, or lies inside a credential folder.
bool classify_sensitive_path(std::filesystem::path const& path);

struct SecretLocation {
    std::string_view path; // relative to the home folder, lower case
    bool folder;
};

// The user's secret locations in the home folder; the deny-list refuses each of them by name
// wherever it lies, and confined shell commands cannot read them.
std::span<SecretLocation const> home_secret_locations();

} // namespace zv::fs_permissions
