#include <app/hooks.hpp>

#include <atomic>

namespace zv::app {

namespace {

// Set once on the main thread before any window exists; read from any thread after.
std::atomic<bool> g_windowed { false };

} // namespace

bool windowed_host_active()
{
    return g_windowed.load(std::memory_order_relaxed);
}

void set_windowed_host_active()
{
    g_windowed.store(true, std::memory_order_relaxed);
}

} // namespace zv::app
