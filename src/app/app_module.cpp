#include <app/app_module.hpp>

#include <core/shared_library.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace zv::app {

void const* open_app_module(char const* file, char const* entry, int version, char const* tag)
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "[%s] executable path unknown: %s\n", tag, ec.message().c_str());
        return nullptr;
    }
    auto path = exe.parent_path() / file;
    // Symbols resolve at the open: one this executable lacks fails here, not in the middle of a call.
    auto handle = open_shared_library(path.c_str());
    if (!handle) {
        std::fprintf(stderr, "[%s] %s\n", tag, handle.error().message.c_str());
        return nullptr;
    }
    void const* (*entry_fn)() = nullptr;
    auto const* table = bind_symbol(*handle, entry_fn, entry) ? entry_fn() : nullptr;
    if (!table || *static_cast<int const*>(table) != version) {
        std::fprintf(stderr, "[%s] %s is not this build's module\n", tag, path.c_str());
        return nullptr;
    }
    return table;
}

} // namespace zv::app
