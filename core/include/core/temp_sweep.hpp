#pragma once
// A writer killed between its write and its rename leaves its temporary file behind; the next
// start removes those whose writer is gone or that are older than a few minutes.
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace zv::fs {

// The writer's pid in the temporary names of this back end: "<name>.<pid>-<n>.tmp" and
// "<name>.tmp-<pid>-<n>"; none for any other name.
std::optional<pid_t> temp_file_writer(std::string_view name);

// Removes the folder's temporary files (the names above, or any "*.tmp") whose writer is gone
// or that are older than five minutes; a missing folder is fine. Folders inside are left alone.
void sweep_stale_temp_files(std::filesystem::path const& folder);

} // namespace zv::fs
