#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::tools {

// Writes beside `path`, flushes, keeps the old file's mode and renames over it, so a failed
// write never leaves the target truncated. A link at `path` is replaced, never followed.
// The error is the system's own text.
std::expected<void, std::string> write_replacing(std::filesystem::path const& path, std::string_view bytes);

// Writes the whole file under `path` only when nothing has that name (two writers racing for a
// name get one file each or one refusal): false when the name is taken.
std::expected<bool, std::string> write_new_only(std::filesystem::path const& path, std::string_view bytes);

} // namespace zv::tools
