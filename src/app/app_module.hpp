#pragma once
// Our own modules beside the executable (the windowed host, the headless host): each exports one
// entry function returning its table, whose first member is the version of that table.
namespace zv::app {

// The table of the module `file` beside this executable, opened once by the caller; null when
// the module is missing, lacks `entry` or is of another version. The reason goes to stderr,
// after `tag`.
void const* open_app_module(char const* file, char const* entry, int version, char const* tag);

} // namespace zv::app
