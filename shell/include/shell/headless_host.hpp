#pragma once
// The host used without a display: pages served over HTTP on 127.0.0.1, IPC as POST /ipc/<command>,
// events as a long-lived event stream. The invoke key travels in the address fragment only.
#include <shell/host.hpp>
#include <memory>

namespace zv::shell {

std::unique_ptr<Host> make_headless_host();

} // namespace zv::shell
