#pragma once
// The per-project grants: which files and folders the user opened to the agent.
#include <core/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::fs_permissions {

struct ProjectGrants {
    uint8_t schema_version { 1 };
    std::string project_path;
    std::string created_at;
    std::string updated_at;
    std::vector<std::string> files;
    std::vector<std::string> dirs;

    bool operator==(ProjectGrants const&) const = default;
};

// The stored form: pretty-printed, two-space indent, keys in field order.
std::string grants_to_file_text(ProjectGrants const& grants);
// The reply form of the grant commands: compact, keys in field order.
std::string grants_to_reply_json(ProjectGrants const& grants);
// Reads the stored form (object with keys in any order, or an array of the values);
// nothing when the text is not a valid record.
std::optional<ProjectGrants> grants_from_file_text(std::string_view text);

// Current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string now_utc_iso();
// The same form for a given count of seconds since the Unix epoch.
std::string utc_iso_from_seconds(int64_t seconds);

// ~/.kelvra/fs_permissions/<sha256 of the project text>.json; creates the folder.
Result<std::filesystem::path> grants_file_path(std::string_view project_path);

ProjectGrants new_project_grants(std::string_view project_path);
// Never fails: anything unreadable yields a fresh record.
ProjectGrants load_project_grants(std::string_view project_path);
// Replaces the file through a temporary file and a rename.
Result<void> save_project_grants(ProjectGrants const& grants);

void grant_file(ProjectGrants& grants, std::string_view path);
void grant_dir(ProjectGrants& grants, std::string_view path);
bool revoke_file(ProjectGrants& grants, std::string_view path);
bool revoke_dir(ProjectGrants& grants, std::string_view path);

// The exact text in `files`, or a `dirs` entry that is the target or one of its ancestors.
bool grants_cover(ProjectGrants const& grants, std::string_view target);

} // namespace zv::fs_permissions
