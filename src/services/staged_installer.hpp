#pragma once
// The staged installer's file: written into a folder only this user can enter, never through a
// link, and started from the very bytes whose digest was checked.
#include <core/error.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv::services {

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256_of(std::string_view bytes);

// A release version fit to name a file.
bool is_manifest_version(std::string_view version);

// The private folder (0700): under $XDG_RUNTIME_DIR, else under the application data folder.
Result<std::filesystem::path> staging_folder(std::filesystem::path const& app_data, std::string_view identifier);

// Writes "Zentrova-update-{version}-setup" (mode 0700) in `folder`, replacing an earlier one.
Result<std::filesystem::path> write_staged_installer(std::filesystem::path const& folder, std::string_view version, std::string_view bytes);

// Starts the file with `args`, detached, if its content still has `expected` as digest.
Result<void> start_staged_installer(std::filesystem::path const& path, Sha256 const& expected, std::vector<std::string> const& args);

} // namespace zv::services
