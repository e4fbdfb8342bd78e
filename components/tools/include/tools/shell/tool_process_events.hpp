#pragma once
// The trail each agent child process leaves: park events from spawn request to exit, and the
// page event when its job ends.
#include <core/park_sink.hpp>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zv::shell {
class App;
}

namespace zv::tools {

// Setup steps, once at start-up on the main thread; the first value given stays.
void set_tools_app_handle(zv::shell::App& app);
// At application stop: every job's and command's process tree is ended, the per-run folder removed.
void end_shell_processes();
void set_tools_park_event_sink(zv::ParkEventSink sink);
// What the app handle is used for; tests give their own recorder (first one wins as well).
using PageEventEmitter = std::function<void(std::string event, std::string payload)>;
void set_tools_page_emitter(PageEventEmitter emitter);

// First 16 hexadecimal digits of the SHA-256 of the command text.
std::string command_sha256_16(std::string_view command);

void emit_tool_process_event(std::string const& event, nlohmann::json record);
void emit_bg_job_finished(std::string const& id, std::string const& status);

} // namespace zv::tools
