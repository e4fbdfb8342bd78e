#include <crash_reports/crash_reports.hpp>

namespace zv::crash_reports {

// Crash records are not built yet.
void install_panic_reporter() { }
void start_native_crash_scan() { }

} // namespace zv::crash_reports
