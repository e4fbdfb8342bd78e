#pragma once
#include <core/error.hpp>
#include <shell/app.hpp>

namespace zv::audio {

// The dictation shortcut's press: starts a capture at once and holds its chunks until the page
// adopts them. False when press capture is not allowed, true when started, else the failure.
Result<bool> start_capture_for_dictation_press(shell::App& app);

} // namespace zv::audio
