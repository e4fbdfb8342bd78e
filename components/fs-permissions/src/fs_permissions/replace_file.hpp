#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::fs_permissions {

// Writes a temporary file beside `path`, flushes it and renames it over `path`.
// The error is the system's own text.
std::expected<void, std::string> replace_file(std::filesystem::path const& path, std::string_view bytes, unsigned mode);

} // namespace zv::fs_permissions
