#pragma once
#include <shell/command/binder.hpp>

namespace zv::tools {

// The file tools' commands: the six scoped file commands, list_files_glob, search_files_grep,
// list_project_files, peek_project, pdf_extract_text, pdf_extract_text_bytes,
// artifact_zip_create and artifact_path_validate.
void bind_file_commands(shell::CommandBinder& binder);

} // namespace zv::tools
