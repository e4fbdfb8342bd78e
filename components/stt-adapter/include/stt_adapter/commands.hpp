#pragma once
#include <shell/command/binder.hpp>

namespace zv::stt_adapter {

// The local speech-to-text commands: `stt_local_status`, `_download`, `_delete`,
// `_transcribe`, `_stream_start`, `_stream_push`, `_stream_finish` and `_set_idle_unload`.
void bind_commands(shell::CommandBinder& binder);

} // namespace zv::stt_adapter
