#include <crash_reports/crash_reports.hpp>

namespace zv::crash_reports {

// Crash records are not built yet.
void install_panic_reporter() { }

} // namespace zv::crash_reports
