#pragma once
// Our own modules beside the executable (the windowed host, the headless host): each exports one
// entry function returning its table, whose member `version` is the version of that table.
#include <core/shared_library.hpp>

namespace zv::app {

// The module `file` beside this executable, its symbols resolved; null when it cannot be opened,
// the reason on stderr after `tag`.
void* open_module_beside_executable(char const* file, char const* tag);
void report_foreign_module(char const* file, char const* tag);

// The module's table, opened once by the caller; null when the module is missing, lacks `entry`
// or is of another version.
template<typename Table>
Table const* open_app_module(char const* file, char const* entry, int version, char const* tag)
{
    void* handle = open_module_beside_executable(file, tag);
    if (!handle)
        return nullptr;
    Table const* (*entry_fn)() = nullptr;
    Table const* table = bind_symbol(handle, entry_fn, entry) ? entry_fn() : nullptr;
    if (!table || table->version != version) {
        report_foreign_module(file, tag);
        return nullptr;
    }
    return table;
}

} // namespace zv::app
