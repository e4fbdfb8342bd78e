#pragma once
// What the opener service hands to the desktop: a file it shows, never one it would run.
#include <core/error.hpp>

#include <chrono>
#include <cstdint>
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

// Past this size a file is refused rather than copied.
inline constexpr uint64_t k_private_copy_max_bytes = 256ull << 20;

// Where the private copies of opened files go. A copy is removed once no confined command of its
// project runs, but never sooner than `handover` after it was handed on, so that the program it
// went to has opened it.
struct PrivateCopies {
    PrivateCopies(std::filesystem::path folder_)
        : folder(std::move(folder_))
    {
    }
    std::filesystem::path folder;
    uint64_t max_bytes { k_private_copy_max_bytes };
    std::chrono::milliseconds handover { std::chrono::minutes(1) };
};

// The file with the desktop's default application, or its folder when it is runnable. What is
// handed on is what was judged: the path while no confined command of an overlapping project can
// run (they wait until the opener has taken it), else a read-only copy of the judged file made
// under `copies`; a folder waits a few seconds for such a command, then is refused. It may wait:
// never call it on a thread that answers other calls.
Result<OpenWay> open_path_safely(std::string const& path, PrivateCopies const& copies);
// The folder holding `path`, in the file manager, under the same hold and secret table.
Result<void> reveal_path(std::string const& path);

} // namespace zv::services
