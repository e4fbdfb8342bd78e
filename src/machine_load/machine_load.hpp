#pragma once

namespace zv::machine_load {

// Starts the thread that reports the machine's load every 15 s.
void start_machine_load_reporter();
// One report: samples the processor load and records sustained episodes.
void run_machine_load_reporter();

} // namespace zv::machine_load
