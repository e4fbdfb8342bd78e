#pragma once
// The host without a display lives in a shared object of its own: its HTTP library links the TLS
// libraries, whose loading and initialisers would otherwise be paid by every start, windowed ones
// included. Like the windowed module, it resolves everything else against this executable.
#include <shell/headless_endpoint.hpp>
#include <shell/host.hpp>

#include <memory>

namespace zv::app {

inline constexpr int k_headless_module_version = 1;
inline constexpr char const* k_headless_module_file = "libzv-headless.so";

struct HeadlessModule {
    int version;
    // The host serving on `listener`, which the start opened (and named in the endpoint file).
    std::unique_ptr<shell::Host> (*make_host)(shell::LoopbackListener listener);
};

// The module beside the executable, loaded once. Null when it is missing or of another build;
// the reason is written to stderr once.
HeadlessModule const* load_headless_module();

// The host of a start without a display. It listens and writes the endpoint file first, then
// opens the module and serves through it: nothing the module brings is on the road to the
// endpoint, and a client that connects meanwhile waits in the socket's backlog.
std::unique_ptr<shell::Host> make_deferred_headless_host();

} // namespace zv::app

extern "C" zv::app::HeadlessModule const* zv_headless_module_entry();
