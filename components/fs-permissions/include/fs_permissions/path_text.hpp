#pragma once
// Paths are bytes on Linux; records and replies carry them as Unicode text.
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::fs_permissions {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The path's text, invalid sequences replaced by U+FFFD.
inline std::string path_text(std::filesystem::path const& path) { return utf8_lossy(path.native()); }

} // namespace zv::fs_permissions
