#pragma once
// File work shared by the documents and the plans: whole reads, replacing writes, writer locks.
#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace zv::session_state::file_io {

std::string system_error_text(int error);

Result<std::string> read_text(std::filesystem::path const& path);

// What tells one version of a file from another: every writer replaces a file by a rename, so
// a new version is a new inode, and its size and change time come with it.
struct FileStamp {
    uint64_t device { 0 };
    uint64_t inode { 0 };
    int64_t size { 0 };
    int64_t changed_ns { 0 };
    bool operator==(FileStamp const&) const = default;
};
FileStamp stamp_of(struct stat const& info);
std::optional<FileStamp> stamp_of(std::filesystem::path const& path);

// The bytes of a file and the stamp of the version they were read from.
struct StampedText {
    std::string text;
    FileStamp stamp;
};
Result<StampedText> read_stamped(std::filesystem::path const& path);

// Writes a temporary file beside `target` (named after the writer's pid and a counter, so two
// writers never share one), flushes it, then renames it over `target`. Errors read
// "write <temporary>: <cause>" and "rename <target>: <cause>"; the temporary file never stays.
// `written`, when given, receives the stamp of the new version.
Result<void> replace_file(std::filesystem::path const& target, std::string const& bytes, unsigned mode = 0644,
    FileStamp* written = nullptr);

} // namespace zv::session_state::file_io
