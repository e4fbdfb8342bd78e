#pragma once
// The conversation store's commands and its start-up step, for the command table and the setup hook.
#include <core/error.hpp>
#include <core/park_sink.hpp>
#include <shell/command/binder.hpp>

#include <filesystem>

namespace zv::shell {
class App;
}

namespace zv::conversations {

void bind_commands(shell::CommandBinder& binder);

// The conversations folder of the running application ("app_data_dir: ..." without one).
Result<std::filesystem::path> conversations_dir(shell::App const& app);

// Setup hook: hand over the park-event sink, then queue the index maintenance (which starts the
// indexer thread). Neither creates the folder nor opens the index on the calling thread.
void set_park_event_sink(ParkEventSink sink);
void schedule_startup_fts_maintenance(shell::App const& app);

} // namespace zv::conversations
