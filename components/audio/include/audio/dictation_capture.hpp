#pragma once
#include <shell/app.hpp>

namespace zv::audio {

// Starts audio capture when the dictation shortcut is pressed.
void start_capture_for_dictation_press(shell::App& app);

} // namespace zv::audio
