#pragma once
// The host used without a display: pages served over HTTP on 127.0.0.1, IPC as POST /ipc/<command>,
// events as a long-lived event stream. The invoke key travels in the address fragment only.
#include <shell/headless_endpoint.hpp>
#include <shell/host.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace zv::shell {

// Reading a request (its headers and body) and writing its answer must each end within
// `request_time`; a command's own run does not count, and event streams are not limited. The
// request head (up to the Host and key check) must arrive within `head_time` (at most
// `request_time`); a connection waits for its first bytes without holding a worker.
//
// Connections that have not yet sent a checked request wait without a worker, up to
// `waiting_room` of them (by default a share of the descriptors the process may open); past
// that, each newcomer makes room by turning one away, the longest dribbler first, then the oldest
// silent one, answered 503 with Retry-After: nothing of it ran.
struct HeadlessLimits {
    std::chrono::milliseconds request_time { 30'000 };
    std::chrono::milliseconds head_time { 5'000 };
    std::optional<size_t> waiting_room;
};

// Serves on `listener` when given one (the start may have named its address already), else on a
// socket of its own.
std::unique_ptr<Host> make_headless_host(HeadlessLimits limits = {}, std::optional<LoopbackListener> listener = std::nullopt);

} // namespace zv::shell
