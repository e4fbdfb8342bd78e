#pragma once

namespace zv::recovery {

// The recovery assistant mode of the executable (argv[1] is "--kelvra-recovery-assistant").
// Returns when the mode gives up; the process then ends with exit code 0.
void run_recovery_assistant(int argc, char** argv);

} // namespace zv::recovery
