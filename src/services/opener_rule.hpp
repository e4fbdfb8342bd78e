#pragma once
// What the opener service hands to the desktop: a file it shows, never one it would run.
#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::services {

// Launchers, scripts, installers and programs, by the extension of their name (any case).
bool has_runnable_extension(std::string_view name);

enum class OpenWay { open, reveal };

// An absolute path only, never one read as an option. A directory, or a file that is neither
// runnable by its mode bits nor by its extension, is opened; anything else only revealed.
Result<OpenWay> open_way(std::string const& path);


// The file with the desktop's default application, or its folder when it is runnable.
Result<OpenWay> open_path_safely(std::string const& path);
// The folder holding `path`, in the file manager.
Result<void> reveal_path(std::string const& path);

} // namespace zv::services
