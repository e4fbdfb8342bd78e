/*
 * Wraps dlopen and dlsym. RTLD_NOW makes unresolved functions fail here, not at their first call;
 * RTLD_LOCAL keeps symbols from later libraries.
 */
#include <core/shared_library.hpp>

#include <dlfcn.h>

namespace zv {

Result<void*> open_shared_library(char const* file)
{
    if (void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL))
        return handle;
    char const* text = ::dlerror();
    return make_error(text ? text : std::string(file) + ": unknown error");
}

void* find_symbol(void* handle, char const* name) { return ::dlsym(handle, name); }

} // namespace zv
