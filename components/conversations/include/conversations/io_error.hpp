#pragma once
// A file-system failure with its kind, so callers can tell a missing path from other failures.
#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>

namespace zv::conversations {

struct IoError {
    int code { 0 }; // errno value; EINVAL for our own invalid-input failures
    std::string message;

    bool not_found() const { return code == ENOENT || code == ENOTDIR; }
};

IoError io_error_from_errno(int code);

// The whole file, read at once into a buffer of its size.
std::expected<std::string, IoError> read_whole_file(std::filesystem::path const& path);
// The rest of an open file appended to `out`, in its room where it has enough.
std::expected<void, IoError> read_rest(int fd, std::string& out);

} // namespace zv::conversations
