#pragma once
// `list_project_files`: the files and folders the composer offers after "@".
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct ProjectFileEntry {
    std::string path; // relative, "/"-joined
    bool is_folder { false };
    std::string basename;
};

inline constexpr size_t k_mention_files_per_folder = 400;
inline constexpr size_t k_mention_total = 5000;

std::expected<std::vector<ProjectFileEntry>, std::string> list_project_files(std::string_view project_path);

std::string serialize_project_file_list(std::vector<ProjectFileEntry> const& entries);

} // namespace zv::tools
