#pragma once
// The microphone commands: capture engine, press hand-over and input probe.
#include <core/park_sink.hpp>
#include <shell/command/binder.hpp>

#include <string>

namespace zv::audio {

// Also fixes the input host for the run: PortAudio at first use, or the file-fed device that
// ZENTROVA_AUDIO_INPUT names when `file_input_seam` (builds with the test seams only).
void bind_commands(shell::CommandBinder& binder, bool file_input_seam = false);

// Handed over by the setup hook: where the engine records park events, and the app's label.
void set_park_event_sink(ParkEventSink sink);
void set_app_label(std::string label);

} // namespace zv::audio
