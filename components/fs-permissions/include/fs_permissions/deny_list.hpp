#pragma once
// The fixed list of secret and credential paths that no grant or consent can open.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace zv::fs_permissions {

// True when the path names a secret or credential file, or lies inside a credential folder.
bool classify_sensitive_path(std::filesystem::path const& path);

// The whole deny-list on a canonical path: a secret by the rules above, or one of the home's
// start-up files (shell and session start files, autostart entries), which run at the next login.
// Every road that serves the page or the agent a file asks this one.
bool on_deny_list(std::filesystem::path const& canonical);

// True when the path is, or lies inside, one of the secret folders below (named anywhere):
// listings leave such folders out.
bool lies_in_secret_folder(std::filesystem::path const& path);

// True when `name`, one file name, is that of a file of the secret locations below (desktop_api_key,
// .netrc…): listings leave such files out as they leave out the folders.
bool is_secret_location_file_name(std::string_view name);

// True when `st` is one of the files of the home's secret locations or start-up files reached
// under another name (a hard link): a path-based rule cannot see it. `home` is the home folder.
bool is_home_secret_file(struct ::stat const& st, std::filesystem::path const& home);

struct SecretLocation {
    std::string_view path; // relative to the home folder, lower case
    bool folder;
};

// The user's secret locations in the home folder, the application's key files, grants and
// journal among them; the deny-list refuses each of them by name wherever it lies (a file by its
// own name, a folder by its names in a row), and confined shell commands cannot read them.
std::span<SecretLocation const> home_secret_locations();

// The folder of the image-generation key (the sealed key beside its own key file), under the
// first configuration root; refused by this name under any root.
inline constexpr std::string_view k_image_key_folder_name = "K.Elvra";

// The configuration roots in the order the app picks one: APPDATA, XDG_CONFIG_HOME (each when
// set to an absolute path), then the home's .config.
std::vector<std::filesystem::path> configuration_roots(std::optional<std::filesystem::path> const& home);

// Every secret location of the table as an absolute path: the home's entries, and the
// image-key folder under each configuration root. Confinement hides each of them.
std::vector<std::filesystem::path> secret_location_paths(std::filesystem::path const& home);

} // namespace zv::fs_permissions
