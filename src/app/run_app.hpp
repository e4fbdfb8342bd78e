#pragma once

namespace zv::app {

// The whole body of the executable: chooses the run mode, starts up in order and runs the
// event loop. Returns only when the recovery-assistant mode gives up.
void run_app(int argc, char** argv);

} // namespace zv::app
