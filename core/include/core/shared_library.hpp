#pragma once
// Native libraries opened at their first use: a start that never needs one never maps it. Each
// is opened once and never closed, since the functions bound from it live as long as the process.
#include <core/error.hpp>

#include <type_traits>

namespace zv {

// The library `file`, its symbols resolved now and kept to itself; the loader's message on failure.
Result<void*> open_shared_library(char const* file);

// The address of `name` in `handle`, or null.
void* find_symbol(void* handle, char const* name);

// The function `name` of `handle` into `slot`; false, and `slot` null, when the library lacks it.
template<typename Fn>
    requires std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>
bool bind_symbol(void* handle, Fn& slot, char const* name)
{
    slot = reinterpret_cast<Fn>(find_symbol(handle, name));
    return slot != nullptr;
}

// Binds a table of functions one by one and remembers the first name the library lacks.
class SymbolBinder {
public:
    explicit SymbolBinder(void* handle)
        : m_handle(handle)
    {
    }

    template<typename Fn>
    SymbolBinder& operator()(Fn& slot, char const* name)
    {
        if (!bind_symbol(m_handle, slot, name) && !m_missing)
            m_missing = name;
        return *this;
    }

    // Null when every name was found.
    char const* first_missing() const { return m_missing; }

private:
    void* m_handle;
    char const* m_missing = nullptr;
};

} // namespace zv
