#include <app/windowed_module.hpp>

#include <core/shared_library.hpp>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace zv::app {

namespace {

WindowedModule const* open_module()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "[windowed] executable path unknown: %s\n", ec.message().c_str());
        return nullptr;
    }
    auto path = exe.parent_path() / k_windowed_module_file;
    // Symbols resolve at the open: one this executable lacks fails here, not in the middle of a window.
    auto handle = open_shared_library(path.c_str());
    if (!handle) {
        std::fprintf(stderr, "[windowed] %s\n", handle.error().message.c_str());
        return nullptr;
    }
    WindowedModule const* (*entry)() = nullptr;
    auto const* module = bind_symbol(*handle, entry, "zv_windowed_module_entry") ? entry() : nullptr;
    if (!module || module->version != k_windowed_module_version) {
        std::fprintf(stderr, "[windowed] %s is not this build's module\n", path.c_str());
        return nullptr;
    }
    return module;
}

} // namespace

WindowedModule const* load_windowed_module()
{
    static std::once_flag once;
    static WindowedModule const* module = nullptr;
    std::call_once(once, [] { module = open_module(); });
    return module;
}

} // namespace zv::app
