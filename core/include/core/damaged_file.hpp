#pragma once
// A file that no longer reads as what it holds is kept, not overwritten: it moves aside so that a
// fresh one can start in its place, and whoever wants to look at it finds it beside.
#include <core/error.hpp>

#include <filesystem>

namespace zv::fs {

// Renames `file` to "<file>.damaged-<unix time>" ("-<n>" added when an earlier one of the same
// second holds that name) and answers the new path; the error is the system's text. Each caller
// logs its own line, saying what the loss means there.
Result<std::filesystem::path> set_damaged_file_aside(std::filesystem::path const& file);

} // namespace zv::fs
