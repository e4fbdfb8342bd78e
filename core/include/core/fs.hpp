#pragma once
#include <core/error.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::fs {

// Writes to a temporary file in the same folder, flushes it, then renames it over `path`,
// so a reader sees the old content or the new one, never a mix.
Result<void> atomic_write(std::filesystem::path const& path, std::string_view bytes, unsigned mode = 0644);

Result<std::string> read_file(std::filesystem::path const& path);

// Creates the folder and its parents; `mode` applies to the folders it creates.
Result<void> create_dirs(std::filesystem::path const& path, unsigned mode = 0755);

} // namespace zv::fs
