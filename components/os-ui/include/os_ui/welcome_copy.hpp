#pragma once
// A copy of one welcome project (~/.kelvra/welcome-project/<name>) into a folder the user chose.
#include <core/error.hpp>

#include <filesystem>
#include <string>

namespace zv::os_ui {

// The copy's path as text.
Result<std::string> welcome_save_copy(std::string const& dir_name, std::string const& dest_parent);
// Folders at any depth; files replaced, extra destination files kept. A symbolic link is made
// again as a link to the same target, never read through.
Result<void> copy_dir_recursive(std::filesystem::path const& from, std::filesystem::path const& to);

} // namespace zv::os_ui
