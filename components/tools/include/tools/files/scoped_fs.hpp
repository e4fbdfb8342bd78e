#pragma once
// File access for the page outside the shell's own scopes: every path first passes the
// deny-list and the project's grants.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct ScopedFsError {
    enum class Kind { Denied, NeedsConsent, NotFound, TooLarge, Io, Exists };
    Kind kind;
    std::string path;
    std::string reason; // Denied
    std::string op; // NeedsConsent: "read", "write" or "exists"
    uint64_t size_bytes { 0 }; // TooLarge
    uint64_t max_bytes { 0 }; // TooLarge
    std::string message; // Io

    // The page's object: the variant's keys in ascending byte order ("kind" comes first in each).
    std::string to_json() const;
};

template<typename T> using ScopedResult = std::expected<T, ScopedFsError>;

struct DirEntry {
    std::string name;
    bool is_file { false };
    bool is_directory { false };
};

inline constexpr uint64_t k_scoped_read_limit = 5'242'880;

// A part of a file too large to read whole: its total size and the bytes asked for, in base64.
struct ScopedSlice {
    uint64_t size_bytes { 0 };
    std::string data;
};

// projectPath nullopt means "no project": only the deny-list is consulted and the rest needs consent.
ScopedResult<std::string> read_file_scoped(std::optional<std::string_view> project_path, std::string_view target_path);
ScopedResult<std::string> read_file_scoped_b64(
    std::optional<std::string_view> project_path, std::string_view target_path);
// At most `length` bytes (and never more than the read limit) from `offset`; past the end, none.
ScopedResult<ScopedSlice> read_file_scoped_range_b64(
    std::optional<std::string_view> project_path, std::string_view target_path, uint64_t offset, uint64_t length);
ScopedResult<std::vector<DirEntry>> read_dir_scoped(
    std::optional<std::string_view> project_path, std::string_view target_path);
// With `create_new`, a file already at the target is kept and the write fails with Exists.
ScopedResult<void> write_file_scoped(std::optional<std::string_view> project_path, std::string_view target_path,
    std::string_view content, bool base64, bool create_new = false);
ScopedResult<bool> exists_scoped(std::optional<std::string_view> project_path, std::string_view target_path);
bool resolve_probe_exists(std::string_view target_path);

std::string dir_entries_to_json(std::vector<DirEntry> const& entries);

} // namespace zv::tools
