#pragma once
// File work shared by the documents and the plans: whole reads, replacing writes, writer locks.
#include <core/error.hpp>

#include <filesystem>
#include <string>

namespace zv::session_state::file_io {

std::string system_error_text(int error);

Result<std::string> read_text(std::filesystem::path const& path);

// Writes a temporary file beside `target` (named after the writer's pid and a counter, so two
// writers never share one), flushes it, then renames it over `target`. Errors read
// "write <temporary>: <cause>" and "rename <target>: <cause>"; the temporary file never stays.
Result<void> replace_file(std::filesystem::path const& target, std::string const& bytes, unsigned mode = 0644);

} // namespace zv::session_state::file_io
