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

// An absolute path only, never one read as an option nor one of the secret table. A directory,
// or a file that is neither runnable by its mode bits nor by the extension of its name or its
// link's target, is opened; anything else only revealed.
Result<OpenWay> open_way(std::string const& path);

// The file with the desktop's default application, or its folder when it is runnable. What is
// handed on is what was judged: the path while no confined command of an overlapping project can
// run (they wait until the opener has taken it), else a read-only copy of the judged file made
// under `copies`; a folder waits a few seconds for such a command, then is refused.
Result<OpenWay> open_path_safely(std::string const& path, std::filesystem::path const& copies);
// The folder holding `path`, in the file manager, under the same hold and secret table.
Result<void> reveal_path(std::string const& path);

} // namespace zv::services
