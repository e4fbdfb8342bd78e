#pragma once
#include <shell/command/binder.hpp>

#include <functional>
#include <string>

namespace zv::telemetry {

// `app_version` stamps the stream diagnostics; the build's identity lives above the components.
void bind_commands(shell::CommandBinder& binder, std::function<std::string()> app_version);

} // namespace zv::telemetry
