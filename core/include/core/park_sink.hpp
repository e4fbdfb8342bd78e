#pragma once
// How components without direct access to the park-events journal record events.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace zv {

// Thread-safe recorder of one park event: its name and its detail (a free-form map, keys sorted).
using ParkEventSink = std::function<void(std::string event, nlohmann::json detail)>;

} // namespace zv
