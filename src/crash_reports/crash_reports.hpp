#pragma once

namespace zv::crash_reports {

// Default handling first, then one record per panic in the pending panics folder.
void install_panic_reporter();
// Resolves the pending native crashes folder and scans it on a short-lived thread.
void start_native_crash_scan();

} // namespace zv::crash_reports
