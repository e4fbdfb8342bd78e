#pragma once
// `list_files_glob`: files (and on request folders) below a folder whose relative path matches a glob.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct ListFilesArgs {
    std::string project_path;
    std::optional<std::string> pattern;
    std::optional<uint64_t> limit;
    std::optional<bool> include_dirs;
    std::optional<bool> case_sensitive;
};

struct FileListEntry {
    std::string path;
    uint64_t mtime { 0 };
    bool is_dir { false };
};

// The newest entries up to the limit; `truncated` when more entries matched than were kept.
struct FileListing {
    std::vector<FileListEntry> entries;
    bool truncated { false };
};

// The folder names listing and search never enter (exact, case-sensitive).
bool is_skipped_dir_name(std::string_view name);
// Whether a component of `path` below `root` (its own name included) is in the skip set.
bool has_skipped_component(std::filesystem::path const& path, std::filesystem::path const& root);

std::expected<FileListing, std::string> list_matching_files(ListFilesArgs const& args);

std::string serialize_file_list_entry(FileListEntry const& entry);
// The reply stays a JSON array of entries; a cut listing marks its last entry `"truncated":true`,
// a field absent otherwise, so readers of the entries alone are unaffected.
std::string list_entries_to_json(std::vector<FileListEntry> const& entries, bool truncated = false);

} // namespace zv::tools
