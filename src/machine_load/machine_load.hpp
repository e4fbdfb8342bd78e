#pragma once

namespace zv::machine_load {

// Starts the thread that reports the machine's load.
void start_machine_load_reporter();

} // namespace zv::machine_load
