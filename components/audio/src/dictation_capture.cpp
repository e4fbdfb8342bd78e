#include <audio/dictation_capture.hpp>

namespace zv::audio {

// Audio capture is not built yet.
void start_capture_for_dictation_press(shell::App&) { }

} // namespace zv::audio
