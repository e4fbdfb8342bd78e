#pragma once
// The agent's deliverables: stored ZIP archives of project files, and the check that a file to
// hand over lies inside the open project.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

uint32_t zip_crc32(std::string_view data);
std::expected<std::string, std::string> zip_entry_name(
    std::filesystem::path const& canonical_source, std::filesystem::path const& root);
// Stored members streamed from their sources to a new file (no ZIP64, no descriptors), written
// as from Unix with UTF-8 names, each with its time and permission bits. The archive's size in
// bytes, or one French text.
std::expected<uint64_t, std::string> artifact_zip_create(
    std::string_view project_path, std::string_view target_path, std::vector<std::string> const& source_paths);
std::expected<void, std::string> artifact_path_validate(std::string_view project_path, std::string_view target_path);

} // namespace zv::tools
