#include <app/windowed_module.hpp>

#include <app/app_module.hpp>

#include <mutex>

namespace zv::app {

WindowedModule const* load_windowed_module()
{
    static std::once_flag once;
    static WindowedModule const* module = nullptr;
    std::call_once(once, [] {
        module = open_app_module<WindowedModule>(k_windowed_module_file, "zv_windowed_module_entry", k_windowed_module_version, "windowed");
    });
    return module;
}

} // namespace zv::app
