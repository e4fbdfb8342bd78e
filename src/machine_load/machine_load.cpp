#include <machine_load/machine_load.hpp>

#include <app/boot_threads.hpp>

namespace zv::machine_load {

void start_machine_load_reporter() { app::spawn_detached_or_die("machine load", app::machine_load_loop); }

// The sampler itself is not built yet.
void run_machine_load_reporter() { }

} // namespace zv::machine_load
