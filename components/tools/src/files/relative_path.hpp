#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::tools {

// `path` with `root` removed component by component, joined with `separator`, invalid
// sequences replaced by U+FFFD; the whole path when it does not lie below `root`.
std::string relative_path_text(std::filesystem::path const& path, std::filesystem::path const& root, char separator);
// The same for a path given as its text.
std::string relative_path_text(std::string_view path, std::filesystem::path const& root, char separator);

} // namespace zv::tools
