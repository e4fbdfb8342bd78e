#include <machine_load/machine_load.hpp>

namespace zv::machine_load {

// The machine-load reporter is not built yet; no thread is started for nothing.
void start_machine_load_reporter() { }

} // namespace zv::machine_load
