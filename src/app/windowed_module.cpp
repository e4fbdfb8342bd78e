#include <app/windowed_module.hpp>

#include <cstdio>
#include <dlfcn.h>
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
    // RTLD_NOW: a symbol this executable lacks must fail here, not in the middle of a window.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "[windowed] %s\n", ::dlerror());
        return nullptr;
    }
    using Entry = WindowedModule const* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "zv_windowed_module_entry"));
    auto const* module = entry ? entry() : nullptr;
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
