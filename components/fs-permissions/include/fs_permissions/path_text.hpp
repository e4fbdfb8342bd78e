#pragma once
// Paths are bytes on Linux; records and replies carry them as Unicode text.
#include <core/utf8.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::fs_permissions {

using zv::is_valid_utf8;
using zv::utf8_lossy;

// The path's text, invalid sequences replaced by U+FFFD.
inline std::string path_text(std::filesystem::path const& path) { return utf8_lossy(path.native()); }

} // namespace zv::fs_permissions
