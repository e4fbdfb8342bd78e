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

struct ZipSourceEntry {
    std::string name;
    std::string data;
    uint32_t crc32 { 0 };
    uint32_t local_header_offset { 0 };
    int64_t mtime { 0 }; // seconds since 1970 (UTC); 0 takes the time of writing
    uint32_t mode { 0644 }; // the source's permission bits
};

uint32_t zip_crc32(std::string_view data);
std::expected<std::string, std::string> zip_entry_name(
    std::filesystem::path const& canonical_source, std::filesystem::path const& root);
// Stored entries, no ZIP64, no descriptors; the offsets of `entries` are filled in. Written as
// from Unix with UTF-8 names, each entry with its time and
// permission bits.
std::expected<std::string, std::string> build_stored_zip(std::vector<ZipSourceEntry>& entries);

// The archive's size in bytes, or one French text.
std::expected<uint64_t, std::string> artifact_zip_create(
    std::string_view project_path, std::string_view target_path, std::vector<std::string> const& source_paths);
std::expected<void, std::string> artifact_path_validate(std::string_view project_path, std::string_view target_path);

} // namespace zv::tools
